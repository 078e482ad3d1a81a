// SPDX-License-Identifier: MIT
// The type library that widl makes from server/tslv.idl, read back through the platform's ITypeLib
// and ITypeInfo under Wine and held to one table of the interfaces: every method's name, member
// id, kind, help string and parameters, with their names, automation types and directions. The same
// table is held to the C++ declarations in tslv/istslv.h: each row names its method by a
// pointer to the C++ member function, which gives the method's vtable slot and parameter types, and
// the slot after each interface's last method gives how many the C++ interface has. A method added,
// moved, removed or retyped on one side and not on the other fails here (removed or renamed in C++:
// fails to compile).
//
// Where the library widl writes differs from what a reader might expect, the table follows widl:
//   - an interface's base is written before the interface: ISequentialStream, then IStream;
//   - tagSTATSTG's clsid field brings in an alias GUID of a record widl names itself;
//   - widl leaves out [local] methods, so IStream and ISequentialStream carry their remote forms
//     (RemoteRead, RemoteSeek, ...); nothing here looks at their methods.
// The library declares SYS_WIN32 (widl --win32). A 64-bit client under Wine then reads vtable
// offsets in 8-byte slots, which the test compares with the C++ slots, but vtable and structure
// sizes as widl wrote them for 32 bits.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "com/com_ptr.h"
#include "tslv/istslv.h"

#if defined(_MSC_VER)
#error "vtableSlot reads pointers to member functions as the Itanium C++ ABI lays them out"
#endif

namespace {

using tslv::ComPtr;

// ---- Automation types, as the table states them and as the library gives them back

// A VARTYPE under `pointers` levels of VT_PTR; for VT_USERDEFINED, a type of the library by name.
struct Type {
  constexpr Type(VARTYPE vt) : vt(vt) {}  // implicit, so that the table can name a bare VARTYPE
  VARTYPE vt;
  const wchar_t* udt = nullptr;
  int pointers = 0;
};

constexpr Type udt(const wchar_t* name) {
  Type type(VT_USERDEFINED);
  type.udt = name;
  return type;
}

constexpr Type ptr(Type type) {
  ++type.pointers;
  return type;
}

const Type kHeader = udt(L"TSLVHeaderDataTag");

std::wstring vtName(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
      return L"I1";
    case VT_UI1:
      return L"UI1";
    case VT_I2:
      return L"I2";
    case VT_UI2:
      return L"UI2";
    case VT_I4:
      return L"I4";
    case VT_UI4:
      return L"UI4";
    case VT_INT:
      return L"INT";
    case VT_R4:
      return L"R4";
    case VT_R8:
      return L"R8";
    case VT_DATE:
      return L"DATE";
    case VT_BOOL:
      return L"BOOL";
    case VT_BSTR:
      return L"BSTR";
    case VT_VARIANT:
      return L"VARIANT";
    case VT_HRESULT:
      return L"HRESULT";
    default:
      return L"VT " + std::to_wstring(vt);
  }
}

std::wstring describe(const Type& type) {
  std::wstring text = type.vt == VT_USERDEFINED ? type.udt : vtName(type.vt);
  return text.append(type.pointers, L'*');
}

// What C++ can tell apart: VARIANT_BOOL is a short and DATE a double there.
Type asCpp(Type type) {
  if (type.vt == VT_BOOL) type.vt = VT_I2;
  if (type.vt == VT_DATE) type.vt = VT_R8;
  return type;
}

// The automation type of a C++ parameter type; one missing here fails to compile.
template <class T>
struct CppType;
template <>
struct CppType<unsigned char> {
  static constexpr Type type{VT_UI1};
};
template <>
struct CppType<signed char> {
  static constexpr Type type{VT_I1};
};
template <>
struct CppType<short> {
  static constexpr Type type{VT_I2};
};
template <>
struct CppType<unsigned short> {
  static constexpr Type type{VT_UI2};
};
template <>
struct CppType<int> {
  static constexpr Type type{VT_INT};
};
template <>
struct CppType<long> {
  static constexpr Type type{VT_I4};
};
template <>
struct CppType<unsigned long> {
  static constexpr Type type{VT_UI4};
};
template <>
struct CppType<float> {
  static constexpr Type type{VT_R4};
};
template <>
struct CppType<double> {
  static constexpr Type type{VT_R8};
};
template <>
struct CppType<OLECHAR*> {
  static constexpr Type type{VT_BSTR};
};
template <>
struct CppType<VARIANT> {
  static constexpr Type type{VT_VARIANT};
};
template <>
struct CppType<TSLVHeaderDataTag> {
  static constexpr Type type = udt(L"TSLVHeaderDataTag");
};
template <>
struct CppType<IStream> {
  static constexpr Type type = udt(L"IStream");
};
template <>
struct CppType<ISequentialStream> {
  static constexpr Type type = udt(L"ISequentialStream");
};
template <class T>
struct CppType<T*> {
  static constexpr Type type = ptr(CppType<T>::type);
};

static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(int) == 4, "I4, UI4 and INT are 32 bits");

// ---- Vtable slots of the C++ declarations

// Under the Itanium C++ ABI, which mingw-w64's g++ follows, a pointer to a virtual member function
// holds 1 + the function's offset in the vtable, in bytes. -1 for a function that is not virtual.
template <class M>
std::ptrdiff_t vtableSlot(M member) {
  static_assert(std::is_member_function_pointer_v<M>);
  struct Representation {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
  };
  static_assert(sizeof(M) == sizeof(Representation));
  Representation representation;
  std::memcpy(&representation, &member, sizeof representation);
  if ((representation.pointer & 1) == 0) return -1;
  return static_cast<std::ptrdiff_t>((representation.pointer - 1) / sizeof(void*));
}

// The first virtual function a class derived from I adds takes the slot after I's last: its slot is
// the number of I's slots, inherited ones included.
template <class I>
struct After : I {
  virtual void next() = 0;
};

template <class I>
std::ptrdiff_t slotCount() {
  return vtableSlot(&After<I>::next);
}

template <class I>
const IID& iidOf();
template <>
const IID& iidOf<IUnknown>() {
  return IID_IUnknown;
}
template <>
const IID& iidOf<ISTSLV>() {
  return IID_ISTSLV;
}
template <>
const IID& iidOf<ISTSLV2>() {
  return IID_ISTSLV2;
}
template <>
const IID& iidOf<ISTSLV3>() {
  return IID_ISTSLV3;
}

// ---- The table

constexpr USHORT fNone = PARAMFLAG_NONE;
constexpr USHORT fIn = PARAMFLAG_FIN;
constexpr USHORT fOut = PARAMFLAG_FOUT;
constexpr USHORT fInOut = PARAMFLAG_FIN | PARAMFLAG_FOUT;
constexpr USHORT fOutRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

struct Param {
  const wchar_t* name;
  Type type;
  USHORT flags;
};

struct Method {
  template <class I, class... A>
  Method(HRESULT (STDMETHODCALLTYPE I::*member)(A...), const wchar_t* name, INVOKEKIND kind, std::vector<Param> params,
         const wchar_t* helpString = nullptr)
      : name(name),
        kind(kind),
        params(std::move(params)),
        helpString(helpString != nullptr ? helpString : name),
        declaredIn(&iidOf<I>()),
        cppSlot(vtableSlot(member)),
        cppParams{CppType<A>::type...} {}

  const wchar_t* name;
  INVOKEKIND kind;
  std::vector<Param> params;
  const wchar_t* helpString;
  // From the C++ declaration:
  const IID* declaredIn;
  std::ptrdiff_t cppSlot;
  std::vector<Type> cppParams;
};

struct Interface {
  const wchar_t* name;
  const IID* iid;
  const wchar_t* helpString;
  const wchar_t* base;
  const IID* baseIid;
  MEMBERID firstMemberId;
  std::vector<Method> methods;
  // From the C++ declarations: the slots of the base, and of the interface with its base's.
  std::ptrdiff_t cppBaseSlots;
  std::ptrdiff_t cppSlots;
};

template <class I, class Base>
Interface interfaceRow(const wchar_t* name, const wchar_t* helpString, const wchar_t* base, MEMBERID firstMemberId,
                       std::vector<Method> methods) {
  static_assert(std::is_base_of_v<Base, I>);
  return {name,          &iidOf<I>(),        helpString,        base,          &iidOf<Base>(),
          firstMemberId, std::move(methods), slotCount<Base>(), slotCount<I>()};
}

constexpr INVOKEKIND func = INVOKE_FUNC;
constexpr INVOKEKIND propget = INVOKE_PROPERTYGET;

// The interfaces in the order the class lists them, ISTSLV its default.
const std::vector<Interface>& interfaces() {
  static const std::vector<Interface> table = {
      interfaceRow<ISTSLV, IUnknown>(
          L"ISTSLV", L"ISTSLV Interface", L"IUnknown", 0x60010000,
          {
              {&ISTSLV::get_UnreadBytesForCurRec,
               L"UnreadBytesForCurRec",
               propget,
               {{L"pVal", ptr(VT_UI4), fOutRetval}}},
              {&ISTSLV::loadHeader,
               L"loadHeader",
               func,
               {{L"hdr", ptr(kHeader), fOut}, {L"vbIsEnd", ptr(VT_BOOL), fOut}}},
              {&ISTSLV::startRecord, L"startRecord", func, {{L"recordType_", VT_UI2, fIn}, {L"schema", VT_UI2, fIn}}},
              {&ISTSLV::endRecord, L"endRecord", func, {}},
              {&ISTSLV::get_Size, L"Size", propget, {{L"pVal", ptr(VT_UI4), fOutRetval}}},
              {&ISTSLV::initRead, L"initRead", func, {{L"bStream", ptr(VT_UI1), fIn}, {L"ulLength", VT_UI4, fIn}}},
              {&ISTSLV::close, L"close", func, {}},
              {&ISTSLV::reset, L"reset", func, {}},
              {&ISTSLV::seek, L"seek", func, {{L"byteLength", VT_I4, fIn}}},
              {&ISTSLV::loadBlock,
               L"loadBlock",
               func,
               {{L"buffer", ptr(VT_UI1), fOut}, {L"blockSize", VT_UI4, fIn}, {L"vbIsEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::load,
               L"load",
               func,
               {{L"vtParam", ptr(VT_VARIANT), fInOut}, {L"vbIsEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::loadDateTime,
               L"loadDateTime",
               func,
               {{L"date", ptr(VT_DATE), fOut}, {L"vbIsEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::loadTime,
               L"loadTime",
               func,
               {{L"date", ptr(VT_DATE), fOut}, {L"vbIsEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::loadTwip, L"loadTwip", func, {{L"td", ptr(VT_I4), fOut}, {L"vbIsEnd", ptr(VT_BOOL), fOut}}},
              {&ISTSLV::loadTwipPoint,
               L"loadTwipPoint",
               func,
               {{L"tpx", ptr(VT_I4), fOut}, {L"tpy", ptr(VT_I4), fOut}, {L"vbIsEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::loadTwipRect,
               L"loadTwipRect",
               func,
               {{L"trTop", ptr(VT_I4), fOut},
                {L"trBottom", ptr(VT_I4), fOut},
                {L"trLeft", ptr(VT_I4), fOut},
                {L"trRight", ptr(VT_I4), fOut},
                {L"vbIsEnd", ptr(VT_BOOL), fOut}}},
              {&ISTSLV::loadTwipSize,
               L"loadTwipSize",
               func,
               {{L"tscx", ptr(VT_I4), fOut}, {L"tscy", ptr(VT_I4), fOut}, {L"vbIsEnd", ptr(VT_BOOL), fOut}}},
              {&ISTSLV::loadEnum, L"loadEnum", func, {{L"e", ptr(VT_INT), fOut}, {L"vbIsEnd", ptr(VT_BOOL), fOut}}},
              {&ISTSLV::loadDouble,
               L"loadDouble",
               func,
               {{L"aVal", ptr(VT_R8), fOut}, {L"vbIsEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::loadFloat,
               L"loadFloat",
               func,
               {{L"aVal", ptr(VT_R4), fOut}, {L"vbIsEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::loadBSTR,
               L"loadBSTR",
               func,
               {{L"aVal", ptr(VT_BSTR), fOut}, {L"vbIsEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::loadByte,
               L"loadByte",
               func,
               {{L"aVal", ptr(VT_UI1), fOut}, {L"vbIsEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::loadLong,
               L"loadLong",
               func,
               {{L"aVal", ptr(VT_I4), fOut}, {L"vbIsEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::loadULong,
               L"loadULong",
               func,
               {{L"aVal", ptr(VT_UI4), fOut}, {L"vbIsEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::loadShort,
               L"loadShort",
               func,
               {{L"aVal", ptr(VT_I2), fOut}, {L"vbIsEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::loadUShort,
               L"loadUShort",
               func,
               {{L"aVal", ptr(VT_UI2), fOut}, {L"vbIsEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::loadDate,
               L"loadDate",
               func,
               {{L"date", ptr(VT_DATE), fOut}, {L"isEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::loadChar,
               L"loadChar",
               func,
               {{L"aVal", ptr(VT_UI1), fOut}, {L"isEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::loadSChar,
               L"loadSChar",
               func,
               {{L"aVal", ptr(VT_I1), fOut}, {L"isEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::load8_16,
               L"load8_16",
               func,
               {{L"aVal", ptr(VT_UI2), fOut}, {L"isEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::load16_32,
               L"load16_32",
               func,
               {{L"aVal", ptr(VT_UI4), fOut}, {L"isEnd", ptr(VT_BOOL), fOutRetval}}},
              {&ISTSLV::save16_8, L"save16_8", func, {{L"aVal", VT_I2, fIn}}},
              {&ISTSLV::save32_16, L"save32_16", func, {{L"aVal", VT_I4, fIn}}},
              {&ISTSLV::initWrite, L"initWrite", func, {}},
              {&ISTSLV::saveByte, L"saveByte", func, {{L"aVal", VT_UI1, fIn}}},
              {&ISTSLV::saveBlock, L"saveBlock", func, {{L"aBuf", ptr(VT_UI1), fIn}, {L"ulLength", VT_UI4, fIn}}},
              {&ISTSLV::saveChar, L"saveChar", func, {{L"aVal", VT_UI1, fIn}}},
              {&ISTSLV::saveSChar, L"saveSChar", func, {{L"aVal", VT_I1, fIn}}},
              {&ISTSLV::saveDouble, L"saveDouble", func, {{L"aVal", VT_R8, fIn}}},
              {&ISTSLV::saveShort, L"saveShort", func, {{L"aVal", VT_I2, fIn}}},
              {&ISTSLV::saveUShort, L"saveUShort", func, {{L"aVal", VT_UI2, fIn}}},
              {&ISTSLV::saveLong, L"saveLong", func, {{L"aVal", VT_I4, fIn}}},
              {&ISTSLV::saveULong, L"saveULong", func, {{L"aVal", VT_UI4, fIn}}},
              {&ISTSLV::saveEnum, L"saveEnum", func, {{L"aVal", VT_INT, fIn}}},
              {&ISTSLV::saveBSTR, L"saveBSTR", func, {{L"aVal", VT_BSTR, fIn}}},
              {&ISTSLV::saveDate, L"saveDate", func, {{L"aDate", VT_DATE, fIn}}},
              {&ISTSLV::saveTime, L"saveTime", func, {{L"aDate", VT_DATE, fIn}}},
              {&ISTSLV::saveDateTime, L"saveDateTime", func, {{L"aDate", VT_DATE, fIn}}},
              {&ISTSLV::saveTwip, L"saveTwip", func, {{L"aVal", VT_I4, fIn}}},
              {&ISTSLV::saveTwipSize, L"saveTwipSize", func, {{L"tscx", VT_I4, fIn}, {L"tscy", VT_I4, fIn}}},
              {&ISTSLV::saveTwipPoint, L"saveTwipPoint", func, {{L"tpx", VT_I4, fIn}, {L"tpy", VT_I4, fIn}}},
              {&ISTSLV::saveTwipRect,
               L"saveTwipRect",
               func,
               {{L"trTop", VT_I4, fIn}, {L"trBottom", VT_I4, fIn}, {L"trLeft", VT_I4, fIn}, {L"trRight", VT_I4, fIn}}},
              // Declared without a direction.
              {&ISTSLV::init, L"init", func, {{L"pStream", ptr(udt(L"IStream")), fNone}}},
              {&ISTSLV::getWriteBuf,
               L"getWriteBuf",
               func,
               {{L"pBuf", ptr(ptr(VT_UI1)), fOut}, {L"pcActual", ptr(VT_UI4), fOut}}},
          }),
      interfaceRow<ISTSLV2, ISTSLV>(L"ISTSLV2", L"ISTSLV2 Interface", L"ISTSLV", 0x60020000,
                                    {
                                        {&ISTSLV2::initRead2,
                                         L"initRead2",
                                         func,
                                         {{L"bStream", ptr(VT_UI1), fIn}, {L"ulLength", VT_UI4, fIn}},
                                         L"method initRead2"},
                                        {&ISTSLV2::readHeader,
                                         L"readHeader",
                                         func,
                                         {{L"hdr", ptr(kHeader), fOut}, {L"vbIsEnd", ptr(VT_BOOL), fOut}}},
                                    }),
      interfaceRow<ISTSLV3, ISTSLV2>(
          L"ISTSLV3", L"ISTSLV3 Interface", L"ISTSLV2", 0x60030000,
          {
              {&ISTSLV3::loadString,
               L"loadString",
               func,
               {{L"pStream", ptr(udt(L"ISequentialStream")), fIn}, {L"vbIsEnd", ptr(VT_BOOL), fOut}}},
          }),
  };
  return table;
}

// The library's type infos in the order widl writes them: by first reference from the class.
struct TypeInfoRow {
  const wchar_t* name;
  TYPEKIND kind;
  const GUID* guid;
};

const TypeInfoRow kTypeInfos[] = {
    {L"TSLV", TKIND_COCLASS, &CLSID_TSLV},
    {L"ISTSLV", TKIND_INTERFACE, &IID_ISTSLV},
    {L"TSLVHeaderDataTag", TKIND_RECORD, &GUID_NULL},
    // Named by init and loadString; widl writes a base interface first.
    {L"ISequentialStream", TKIND_INTERFACE, &IID_ISequentialStream},
    {L"IStream", TKIND_INTERFACE, &IID_IStream},
    // Named by IStream's methods.
    {L"_LARGE_INTEGER", TKIND_RECORD, &GUID_NULL},
    {L"_ULARGE_INTEGER", TKIND_RECORD, &GUID_NULL},
    {L"tagSTATSTG", TKIND_RECORD, &GUID_NULL},
    {L"_FILETIME", TKIND_RECORD, &GUID_NULL},
    // tagSTATSTG's clsid: widl's GUID is an alias of an anonymous structure, which it names after
    // the .idl file.
    {L"GUID", TKIND_ALIAS, &GUID_NULL},
    {L"__WIDL_tslv_generated_name_00000000", TKIND_RECORD, &GUID_NULL},
    {L"ISTSLV2", TKIND_INTERFACE, &IID_ISTSLV2},
    {L"ISTSLV3", TKIND_INTERFACE, &IID_ISTSLV3},
};

struct Field {
  template <class T>
  Field(T TSLVHeaderDataTag::*member, const wchar_t* name, Type type)
      : name(name), type(type), cppType(CppType<T>::type), cppSize(sizeof(T)) {
    static const TSLVHeaderDataTag probe{};
    cppOffset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe.*member)) -
                                         reinterpret_cast<const char*>(&probe));
  }
  const wchar_t* name;
  Type type;
  Type cppType;
  std::size_t cppSize;
  std::size_t cppOffset;
};

const std::vector<Field>& headerFields() {
  static const std::vector<Field> fields = {
      {&TSLVHeaderDataTag::recordType, L"recordType", VT_UI2},
      {&TSLVHeaderDataTag::schema, L"schema", VT_UI2},
      {&TSLVHeaderDataTag::byteValueLength, L"byteValueLength", VT_UI4},
      {&TSLVHeaderDataTag::headerLength, L"headerLength", VT_UI4},
  };
  return fields;
}

// ---- Reading the library

std::wstring take(BSTR text) {
  std::wstring result = text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
  SysFreeString(text);
  return result;
}

std::wstring guidText(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

void release(ITypeInfo* info, TYPEATTR* desc) { info->ReleaseTypeAttr(desc); }
void release(ITypeInfo* info, FUNCDESC* desc) { info->ReleaseFuncDesc(desc); }
void release(ITypeInfo* info, VARDESC* desc) { info->ReleaseVarDesc(desc); }

// A TYPEATTR, FUNCDESC or VARDESC, handed back to the type info that gave it.
template <class D>
class Held {
 public:
  Held(ITypeInfo* info, D* desc) : info_(info), desc_(desc) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (desc_ != nullptr) release(info_, desc_);
  }
  const D* operator->() const { return desc_; }

 private:
  ITypeInfo* info_;
  D* desc_;
};

// Name and help string of a member, or of the type info itself for MEMBERID_NIL.
std::pair<std::wstring, std::wstring> documentation(ITypeInfo* info, MEMBERID id) {
  BSTR name = nullptr;
  BSTR help = nullptr;
  EXPECT_EQ(info->GetDocumentation(id, &name, &help, nullptr, nullptr), S_OK);
  return {take(name), take(help)};
}

std::wstring nameOf(ITypeInfo* info) { return documentation(info, MEMBERID_NIL).first; }

// A member's name, followed by its parameters' names for a function.
std::vector<std::wstring> names(ITypeInfo* info, MEMBERID id, UINT most) {
  std::vector<BSTR> raw(most, nullptr);
  UINT count = 0;
  EXPECT_EQ(info->GetNames(id, raw.data(), most, &count), S_OK);
  std::vector<std::wstring> result;
  for (UINT i = 0; i < count; ++i) result.push_back(take(raw[i]));
  return result;
}

std::wstring describe(ITypeInfo* info, const TYPEDESC& desc) {
  if (desc.vt == VT_PTR) return describe(info, *desc.lptdesc) + L"*";
  if (desc.vt != VT_USERDEFINED) return vtName(desc.vt);
  ComPtr<ITypeInfo> referenced;
  if (FAILED(info->GetRefTypeInfo(desc.hreftype, referenced.put()))) return L"(unresolved type)";
  return nameOf(referenced.get());
}

ComPtr<ITypeInfo> implementedType(ITypeInfo* info, UINT index) {
  HREFTYPE reference = 0;
  ComPtr<ITypeInfo> implemented;
  EXPECT_EQ(info->GetRefTypeOfImplType(index, &reference), S_OK);
  EXPECT_EQ(info->GetRefTypeInfo(reference, implemented.put()), S_OK);
  return implemented;
}

GUID guidOf(ITypeInfo* info) {
  TYPEATTR* attr = nullptr;
  EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
  if (attr == nullptr) return GUID_NULL;
  const GUID guid = attr->guid;
  info->ReleaseTypeAttr(attr);
  return guid;
}

// The build passes the library's Unix path; under Wine, drive Z: is the root of the Unix file system.
std::wstring libraryPath() {
  const std::string unixPath = TSLV_TYPELIB_FILE;
  std::wstring path(unixPath.size(), L'\0');
  path.resize(MultiByteToWideChar(CP_UTF8, 0, unixPath.data(), static_cast<int>(unixPath.size()), path.data(),
                                  static_cast<int>(path.size())));
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return L"Z:" + path;
}

class TypeLibraryPlatform : public testing::Test {
 protected:
  void SetUp() override {
    // REGKIND_NONE: reading the library must not register it in the prefix the other tests share.
    ASSERT_EQ(LoadTypeLibEx(libraryPath().c_str(), REGKIND_NONE, library_.put()), S_OK) << libraryPath();
  }

  ComPtr<ITypeInfo> byGuid(REFGUID guid) {
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(library_->GetTypeInfoOfGuid(guid, info.put()), S_OK) << guidText(guid);
    return info;
  }

  ComPtr<ITypeInfo> byName(const wchar_t* name) {
    for (UINT i = 0; i < library_->GetTypeInfoCount(); ++i) {
      ComPtr<ITypeInfo> info;
      if (SUCCEEDED(library_->GetTypeInfo(i, info.put())) && nameOf(info.get()) == name) return info;
    }
    ADD_FAILURE() << "no type info named " << testing::PrintToString(std::wstring(name));
    return {};
  }

  ComPtr<ITypeLib> library_;
};

// ---- The library against the table

TEST_F(TypeLibraryPlatform, LibraryAttributes) {
  TLIBATTR* raw = nullptr;
  ASSERT_EQ(library_->GetLibAttr(&raw), S_OK);
  const TLIBATTR attr = *raw;
  library_->ReleaseTLibAttr(raw);
  EXPECT_EQ(guidText(attr.guid), L"{F700A445-564C-4F70-AEBD-3E2708CD02AB}");
  EXPECT_EQ(attr.wMajorVerNum, 13);
  EXPECT_EQ(attr.wMinorVerNum, 0);
  EXPECT_EQ(attr.lcid, 0u);
  EXPECT_EQ(attr.syskind, SYS_WIN32);
  // The file declares no flags (neither restricted, control nor hidden); the runtime marks every
  // library it reads from a file as having a disk image.
  EXPECT_EQ(attr.wLibFlags, LIBFLAG_FHASDISKIMAGE);

  BSTR name = nullptr;
  BSTR help = nullptr;
  ASSERT_EQ(library_->GetDocumentation(MEMBERID_NIL, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(take(name), L"QuorvexTSLVLib");
  EXPECT_EQ(take(help), L"TSLV Library 13.0");
}

TEST_F(TypeLibraryPlatform, TypeInfosInOrder) {
  ASSERT_EQ(library_->GetTypeInfoCount(), std::size(kTypeInfos));
  for (UINT i = 0; i < std::size(kTypeInfos); ++i) {
    const TypeInfoRow& row = kTypeInfos[i];
    SCOPED_TRACE(testing::Message() << "type info " << i);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(library_->GetTypeInfo(i, info.put()), S_OK);
    TYPEKIND kind{};
    EXPECT_EQ(library_->GetTypeInfoType(i, &kind), S_OK);
    EXPECT_EQ(nameOf(info.get()), row.name);
    EXPECT_EQ(kind, row.kind);
    EXPECT_EQ(guidText(guidOf(info.get())), guidText(*row.guid));
  }
}

TEST_F(TypeLibraryPlatform, Interfaces) {
  for (const Interface& row : interfaces()) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(row.name)));
    ComPtr<ITypeInfo> info = byGuid(*row.iid);
    ASSERT_TRUE(info);
    const auto [name, help] = documentation(info.get(), MEMBERID_NIL);
    EXPECT_EQ(name, row.name);
    EXPECT_EQ(help, row.helpString);

    TYPEATTR* raw = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&raw), S_OK);
    Held<TYPEATTR> attr(info.get(), raw);
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    // Custom: neither dual nor dispatchable nor [oleautomation], and nothing else either.
    EXPECT_EQ(attr->wTypeFlags, 0) << std::hex << attr->wTypeFlags;
    EXPECT_EQ(attr->cFuncs, row.methods.size());
    EXPECT_EQ(attr->cVars, 0);
    // 32-bit slots, as widl writes them for SYS_WIN32.
    EXPECT_EQ(attr->cbSizeVft, row.cppSlots * 4);

    ASSERT_EQ(attr->cImplTypes, 1);
    ComPtr<ITypeInfo> base = implementedType(info.get(), 0);
    ASSERT_TRUE(base);
    EXPECT_EQ(nameOf(base.get()), row.base);
    EXPECT_EQ(guidText(guidOf(base.get())), guidText(*row.baseIid));
  }
}

// IUnknown is the one from stdole2.tlb; the others are this library's.
TEST_F(TypeLibraryPlatform, BaseInterfacesComeFromTheirLibraries) {
  for (const Interface& row : interfaces()) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(row.name)));
    ComPtr<ITypeInfo> info = byGuid(*row.iid);
    ASSERT_TRUE(info);
    ComPtr<ITypeInfo> base = implementedType(info.get(), 0);
    ASSERT_TRUE(base);
    ComPtr<ITypeLib> containing;
    UINT index = 0;
    ASSERT_EQ(base->GetContainingTypeLib(containing.put(), &index), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(containing->GetLibAttr(&attr), S_OK);
    const std::wstring libid = guidText(attr->guid);
    containing->ReleaseTLibAttr(attr);
    const bool fromStdole = IsEqualIID(*row.baseIid, IID_IUnknown);
    EXPECT_EQ(libid,
              fromStdole ? L"{00020430-0000-0000-C000-000000000046}" : L"{F700A445-564C-4F70-AEBD-3E2708CD02AB}");
  }
}

TEST_F(TypeLibraryPlatform, Methods) {
  for (const Interface& row : interfaces()) {
    ComPtr<ITypeInfo> info = byGuid(*row.iid);
    ASSERT_TRUE(info);
    for (UINT i = 0; i < row.methods.size(); ++i) {
      const Method& method = row.methods[i];
      SCOPED_TRACE(testing::PrintToString(std::wstring(row.name) + L"::" + method.name));
      FUNCDESC* raw = nullptr;
      ASSERT_EQ(info->GetFuncDesc(i, &raw), S_OK);
      Held<FUNCDESC> desc(info.get(), raw);
      EXPECT_EQ(desc->memid, row.firstMemberId + static_cast<MEMBERID>(i)) << std::hex << desc->memid;
      EXPECT_EQ(desc->invkind, method.kind);
      EXPECT_EQ(desc->funckind, FUNC_PUREVIRTUAL);
      EXPECT_EQ(desc->callconv, CC_STDCALL);
      EXPECT_EQ(desc->wFuncFlags, 0);
      EXPECT_EQ(describe(info.get(), desc->elemdescFunc.tdesc), L"HRESULT");
      EXPECT_EQ(desc->cParamsOpt, 0);
      EXPECT_EQ(desc->cScodes, 0);
      // Wine gives a 64-bit client the offsets of 8-byte slots, also in a SYS_WIN32 library.
      EXPECT_EQ(desc->oVft, method.cppSlot * static_cast<std::ptrdiff_t>(sizeof(void*)));

      const auto [name, help] = documentation(info.get(), desc->memid);
      EXPECT_EQ(name, method.name);
      EXPECT_EQ(help, method.helpString);

      // The names as a client reads them back: the library keeps each spelling once, whichever
      // came first, so a name could come back spelt as elsewhere.
      std::vector<std::wstring> expectedNames = {method.name};
      for (const Param& param : method.params) expectedNames.push_back(param.name);
      EXPECT_EQ(names(info.get(), desc->memid, 16), expectedNames);

      ASSERT_EQ(desc->cParams, method.params.size());
      for (std::size_t p = 0; p < method.params.size(); ++p) {
        const Param& param = method.params[p];
        SCOPED_TRACE(testing::PrintToString(std::wstring(param.name)));
        const ELEMDESC& element = desc->lprgelemdescParam[p];
        EXPECT_EQ(describe(info.get(), element.tdesc), describe(param.type));
        EXPECT_EQ(element.paramdesc.wParamFlags, param.flags) << std::hex << element.paramdesc.wParamFlags;
      }
    }
  }
}

TEST_F(TypeLibraryPlatform, HeaderRecord) {
  ComPtr<ITypeInfo> info = byName(L"TSLVHeaderDataTag");
  ASSERT_TRUE(info);
  TYPEATTR* raw = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&raw), S_OK);
  Held<TYPEATTR> attr(info.get(), raw);
  EXPECT_EQ(attr->typekind, TKIND_RECORD);
  EXPECT_EQ(guidText(attr->guid), guidText(GUID_NULL));
  EXPECT_EQ(attr->cbSizeInstance, sizeof(TSLVHeaderDataTag));
  EXPECT_EQ(attr->cbAlignment, alignof(TSLVHeaderDataTag));
  ASSERT_EQ(attr->cVars, headerFields().size());
  for (UINT i = 0; i < headerFields().size(); ++i) {
    const Field& field = headerFields()[i];
    SCOPED_TRACE(testing::PrintToString(std::wstring(field.name)));
    VARDESC* rawVar = nullptr;
    ASSERT_EQ(info->GetVarDesc(i, &rawVar), S_OK);
    Held<VARDESC> var(info.get(), rawVar);
    EXPECT_EQ(names(info.get(), var->memid, 1), std::vector<std::wstring>{field.name});
    EXPECT_EQ(var->varkind, VAR_PERINSTANCE);
    EXPECT_EQ(describe(info.get(), var->elemdescVar.tdesc), describe(field.type));
    EXPECT_EQ(var->oInst, field.cppOffset);
  }
}

TEST_F(TypeLibraryPlatform, ClassListsTheInterfacesWithISTSLVItsDefault) {
  ComPtr<ITypeInfo> info = byGuid(CLSID_TSLV);
  ASSERT_TRUE(info);
  const auto [name, help] = documentation(info.get(), MEMBERID_NIL);
  EXPECT_EQ(name, L"TSLV");
  EXPECT_EQ(help, L"TSLV Class 13.0");

  TYPEATTR* raw = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&raw), S_OK);
  Held<TYPEATTR> attr(info.get(), raw);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FCANCREATE) << std::hex << attr->wTypeFlags;
  ASSERT_EQ(attr->cImplTypes, interfaces().size());

  std::vector<std::wstring> defaults;
  for (UINT i = 0; i < interfaces().size(); ++i) {
    const Interface& row = interfaces()[i];
    SCOPED_TRACE(testing::PrintToString(std::wstring(row.name)));
    ComPtr<ITypeInfo> implemented = implementedType(info.get(), i);
    ASSERT_TRUE(implemented);
    EXPECT_EQ(nameOf(implemented.get()), row.name);
    EXPECT_EQ(guidText(guidOf(implemented.get())), guidText(*row.iid));
    INT flags = -1;
    ASSERT_EQ(info->GetImplTypeFlags(i, &flags), S_OK);
    EXPECT_EQ(flags, i == 0 ? IMPLTYPEFLAG_FDEFAULT : 0);
    if ((flags & IMPLTYPEFLAG_FDEFAULT) != 0 && (flags & IMPLTYPEFLAG_FSOURCE) == 0) {
      defaults.push_back(nameOf(implemented.get()));
    }
  }
  // What a client takes for the class's default interface: the one implemented type marked default
  // and not a source.
  EXPECT_EQ(defaults, std::vector<std::wstring>{L"ISTSLV"});
}

// ---- The table against the C++ declarations (no library needed)

TEST(TypeLibraryTable, MatchesTheCppDeclarations) {
  for (const Interface& row : interfaces()) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(row.name)));
    // Each interface's methods follow its base's, in the table's order, and none is left over.
    EXPECT_EQ(row.cppSlots, row.cppBaseSlots + static_cast<std::ptrdiff_t>(row.methods.size()))
        << "istslv.h declares " << row.cppSlots - row.cppBaseSlots << " methods";
    for (std::size_t i = 0; i < row.methods.size(); ++i) {
      const Method& method = row.methods[i];
      SCOPED_TRACE(testing::PrintToString(std::wstring(method.name)));
      EXPECT_TRUE(IsEqualIID(*method.declaredIn, *row.iid)) << "declared in another interface";
      EXPECT_EQ(method.cppSlot, row.cppBaseSlots + static_cast<std::ptrdiff_t>(i));
      ASSERT_EQ(method.cppParams.size(), method.params.size());
      for (std::size_t p = 0; p < method.params.size(); ++p) {
        EXPECT_EQ(describe(method.cppParams[p]), describe(asCpp(method.params[p].type)))
            << testing::PrintToString(std::wstring(method.params[p].name));
      }
    }
  }
  EXPECT_EQ(interfaces().front().cppBaseSlots, 3) << "IUnknown's three";

  // The header's fields, in order and without gaps, are the whole C++ structure.
  std::size_t end = 0;
  for (const Field& field : headerFields()) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(field.name)));
    EXPECT_EQ(field.cppOffset, end);
    EXPECT_EQ(describe(field.cppType), describe(asCpp(field.type)));
    end = field.cppOffset + field.cppSize;
  }
  EXPECT_EQ(end, sizeof(TSLVHeaderDataTag));
}

}  // namespace
