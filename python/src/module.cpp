// SPDX-License-Identifier: MIT
// tslv._tslv: the Python package's native part. Reading walks the stream with the tool's walker and
// builds each outermost record's dict through the tool's JSON builder (tools/printers.h), the shape of
// the `tslv dump --json` line: a dict is what json.loads makes of that line. Writing turns each dict into the
// RapidJSON value that line would parse to and hands it to the tool's encoder. The Serializer class is
// the library's object itself, made through its class object.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "com/com_ptr.h"
#include "serializer/csstslv.h"
#include "server/class_factory.h"
#include "tools/encoder.h"
#include "tools/output.h"
#include "tools/printers.h"
#include "tools/read_ahead_buffer.h"
#include "tools/schema.h"
#include "tools/type_filter.h"
#include "tools/walker.h"

namespace py = pybind11;

namespace tslv::python {

namespace {

using tool::JsonBuilder;
using tool::ReadAheadBuffer;
using tool::Schema;

// The exception classes, defined in tslv/__init__.py and handed over at import.
PyObject* formatError = nullptr;
// Null until _set_errors has run; raise() and raiseHresult() call these pointers as classes
// without testing them, so the package has to hand the classes over before it uses anything else
// here.
PyObject* schemaError = nullptr;
PyObject* serializerError = nullptr;

// Raises cls(message, *more): FormatError's offset and line, SchemaError's path.
template <typename... More>
[[noreturn]] void raise(PyObject* cls, const std::string& message, More&&... more) {
  // The exception object is built by calling the Python class, so its own __init__ decides what
  // the extra arguments mean. If that call itself fails, its error propagates in place of the
  // intended one.
  py::object error = py::reinterpret_borrow<py::object>(cls)(message, std::forward<More>(more)...);
  // The order matters: error_already_set takes over whatever error is pending in the interpreter
  // when it is constructed, so the error has to be set first.
  PyErr_SetObject(cls, error.ptr());
  throw py::error_already_set();
}

// Turns a failed HRESULT into SerializerError(message, hresult). The number is passed as unsigned
// 32 bits, so Python sees 0x80004005 as 2147500037 and not as -2147467259.
[[noreturn]] void raiseHresult(const char* what, HRESULT hr) {
  char code[16];
  // The inner cast to 32 bits keeps the text at eight digits where long has 64 bits: a negative
  // 32-bit HRESULT widened directly would be sign-extended and print as 0xFFFFFFFF80004005. With
  // it the text takes 10 characters and a terminator, which fits the 16.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
  py::object error = py::reinterpret_borrow<py::object>(serializerError)(
      std::string(what) + " failed (HRESULT " + code + ")", static_cast<std::uint32_t>(hr));
  PyErr_SetObject(serializerError, error.ptr());
  throw py::error_already_set();
}

// Goes through the class factory as a COM client would. On success the caller owns one reference
// to the object; the pointer is nulled first, so a failure to get the factory leaves null behind.
HRESULT makeSerializer(ISTSLV3** serializer) {
  *serializer = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = server::getClassObject(CLSID_TSLV, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, IID_ISTSLV3, reinterpret_cast<void**>(serializer));
  // Released whether or not CreateInstance succeeded: the factory is needed for this one call, and
  // hr is looked at by the caller.
  factory->Release();
  return hr;
}

// ---- schema ---------------------------------------------------------------------------------------

// A parsed schema, shared by the Schema object and the readers and writers made with it.
struct SchemaHolder {
  // Readers keep a plain pointer to this member in their walk options, so the holder has to
  // outlive them; they hold the shared_ptr for that reason.
  Schema schema;
};

// The path is not opened here; it is passed on to SchemaError so that the message can be tied to a
// file. The text stays in the bytes object, which the caller keeps alive during the parse.
std::shared_ptr<SchemaHolder> parseSchema(py::bytes text, py::object path) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  PyBytes_AsStringAndSize(text.ptr(), &data, &size);
  auto holder = std::make_shared<SchemaHolder>();
  try {
    holder->schema = Schema::parse(data, static_cast<std::size_t>(size));
  } catch (const tool::SchemaError& error) {
    raise(schemaError, error.message, path);
  }
  return holder;
}

// ---- reading --------------------------------------------------------------------------------------

PyObject* check(PyObject* object) {
  // For C API calls that return null with a Python error pending: the error becomes a C++
  // exception. A non-null pointer passes through with its reference count untouched, so a new
  // reference stays a new reference.
  if (object == nullptr) throw py::error_already_set();
  return object;
}

// Python objects for strings that live as long as the reader (literal keys, names of the schema),
// looked up by address: one slot per address in a small table, a map behind it.
class StringCache {
 public:
  // The map owns one reference per address. The slots repeat those pointers without a reference of
  // their own, so they are not released here.
  ~StringCache() {
    for (auto& [address, object] : all_) Py_DECREF(object);
  }

  // Returns a borrowed reference; a caller that gives it away has to add its own. A hit compares
  // addresses, not characters or size, so an address must keep the same text for the cache's whole
  // life. Text in a reused buffer would come back as the string first seen there.
  PyObject* get(const char* text, std::size_t size) {
    // The low three bits are dropped since neighbouring strings often differ above them. Addresses
    // 0x1008 and 0x1808 give 513 and 769, both slot 1, so they displace each other there; the
    // displaced one is still found in the map, without decoding it again.
    const auto hash = (reinterpret_cast<std::uintptr_t>(text) >> 3) % kSlots;
    Slot& slot = slots_[hash];
    if (slot.address == text) return slot.object;
    auto found = all_.find(text);
    PyObject* object = nullptr;
    if (found != all_.end()) {
      object = found->second;
    } else {
      object = check(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(size), "strict"));
      // Interning may swap object for an equal string that already exists, so the pointer is
      // stored in the map after this call and not before. Equal keys at different addresses then
      // share one object, which also makes dict lookups quick.
      PyUnicode_InternInPlace(&object);
      all_.emplace(text, object);
    }
    // The newest address takes the slot. Overwriting loses nothing, as the map holds the entry and
    // its reference.
    slot = Slot{text, object};
    return object;
  }

 private:
  static constexpr std::size_t kSlots = 256;
  struct Slot {
    const char* address = nullptr;
    PyObject* object = nullptr;
  };
  // Starts out with null addresses, so a null text would match an unused slot and yield a null
  // object; callers pass real strings.
  Slot slots_[kSlots];
  std::unordered_map<const char*, PyObject*> all_;
};

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Builds the JSON form's objects as dicts, lists, str, int, float, bool and None.
class DictBuilder final : public JsonBuilder {
 public:
  // Covers a reader dropped partway: containers still open and records built but not taken each
  // carry a reference of this object. The key cache releases its strings afterwards, as a member.
  ~DictBuilder() override {
    for (PyObject* open : stack_) Py_XDECREF(open);
    for (PyObject* done : ready_) Py_DECREF(done);
  }

  void StartObject() override { open(check(PyDict_New())); }
  void EndObject() override { close(); }
  void StartArray() override { open(check(PyList_New(0))); }
  void EndArray() override { close(); }
  // Remembers the key for the value that follows. Nothing is added to the dict yet; put() does
  // that when the value arrives.
  void Key(const char* key) override { key_ = keys_.get(key, std::strlen(key)); }
  void String(const char* text, std::uint32_t length) override {
    put(check(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "strict")));
  }
  void Name(const std::string& text) override {
    PyObject* name = keys_.get(text.data(), text.size());
    // put() consumes a reference, while the cache lends its string, so one is added here to keep
    // the cache's own intact.
    Py_INCREF(name);
    put(name);
  }
  void Int64(std::int64_t number) override { put(check(PyLong_FromLongLong(number))); }
  void Uint64(std::uint64_t number) override { put(check(PyLong_FromUnsignedLongLong(number))); }
  void Double(double number) override { put(check(PyFloat_FromDouble(number))); }
  void Bool(bool value) override { put(check(PyBool_FromLong(value))); }
  void Null() override {
    Py_INCREF(Py_None);
    put(Py_None);
  }
  void HexBegin() override { hex_.clear(); }
  void Hex(const std::uint8_t* bytes, std::size_t count) override {
    // Bytes may come in several pieces between HexBegin and HexEnd; each piece is appended after
    // the digits already there.
    const std::size_t at = hex_.size();
    hex_.resize(at + 2 * count);
    char* out = hex_.data() + at;
    for (std::size_t i = 0; i < count; ++i) {
      // High half first: the byte 0x3F becomes "3" (0x3F >> 4 is 3) and then "F" (0x3F & 15 is
      // 15).
      out[2 * i] = kHexDigits[bytes[i] >> 4];
      out[2 * i + 1] = kHexDigits[bytes[i] & 15];
    }
  }
  void HexEnd() override {
    // A maximum character of 127 makes Python lay the string out as ASCII with one byte per
    // character, which is what lets the digits be copied in with memcpy. The string may be filled
    // this way because nobody else has seen it yet.
    PyObject* text = check(PyUnicode_New(static_cast<Py_ssize_t>(hex_.size()), 127));
    std::memcpy(PyUnicode_DATA(text), hex_.data(), hex_.size());
    put(text);
  }
  void EndLine() override {}

  // The outermost objects, oldest first, complete once the walk's step that began them has returned;
  // the caller owns what it takes.
  bool empty() const noexcept { return ready_.empty(); }
  // Drops what a step that failed left half built.
  void clear() noexcept {
    // These references are separate from those the parents or ready_ hold, so an outermost
    // container that is still open is released once here and once below.
    for (PyObject* open : stack_) Py_DECREF(open);
    stack_.clear();
    for (PyObject* done : ready_) Py_DECREF(done);
    ready_.clear();
  }
  // Must not be called while empty() is true. The reference leaves with the pointer, so the caller
  // has to release it or wrap it as stolen.
  PyObject* take() {
    PyObject* first = ready_.front();
    ready_.pop_front();
    return first;
  }

 private:
  // Gives value (a new reference) to the open container, or makes it a complete outermost object.
  void put(PyObject* value) {
    // An outermost container lands in ready_ as soon as it is opened, before it has any content.
    // That is why the queue is looked at between steps and not during one.
    if (stack_.empty()) {
      ready_.push_back(value);
      return;
    }
    PyObject* parent = stack_.back();
    // The parent is a list or dict made by this class, so the exact check is enough to tell them
    // apart. A dict value goes under the key last set; a nested object is attached when it opens,
    // before its own keys overwrite key_.
    const int failed = PyList_CheckExact(parent) ? PyList_Append(parent, value) : PyDict_SetItem(parent, key_, value);
    // Both calls add a reference of their own, so the one handed in is dropped whether or not the
    // insertion worked.
    Py_DECREF(value);
    if (failed != 0) throw py::error_already_set();
  }

  void open(PyObject* container) {
    // Two references are needed: put() consumes one for the parent or the queue, and stack_ keeps
    // the other while the container is open.
    Py_INCREF(container);
    try {
      put(container);
    } catch (...) {
      // put() has already dropped its reference when an insertion fails, so this drops the one
      // meant for the stack, and the container is freed.
      Py_DECREF(container);
      throw;
    }
    stack_.push_back(container);
  }

  // Gives up the stack's reference; the parent or ready_ still holds the container. Relies on
  // every close matching an earlier open, since an empty stack is not tested for.
  void close() {
    PyObject* done = stack_.back();
    stack_.pop_back();
    Py_DECREF(done);
  }

  StringCache keys_;
  // Stays valid after the next Key() too, as the cache keeps its strings until the builder is
  // destroyed.
  PyObject* key_ = nullptr;  // borrowed from the cache
  std::vector<PyObject*> stack_;
  std::deque<PyObject*> ready_;
  std::string hex_;
};

// The input of a reader: a file by path, bytes-like memory, or a binary file object.
class Input {
 public:
  explicit Input(py::handle source) {
    // The order of the tests decides what an object counts as. A str is a path, while bytes are
    // taken as the data itself and not as a path. An object that offers both a buffer and read(),
    // such as an mmap, is read as memory.
    if (PyUnicode_Check(source.ptr()) || PyObject_HasAttrString(source.ptr(), "__fspath__")) {
      path_ = py::reinterpret_steal<py::object>(check(PyOS_FSPath(source.ptr())));
      PyObject* encoded = nullptr;
      // Encodes the path as the file system expects it and refuses one with an embedded null
      // character, which fopen would otherwise cut short.
      if (PyUnicode_FSConverter(path_.ptr(), &encoded) == 0) throw py::error_already_set();
      const py::object bytes = py::reinterpret_steal<py::object>(encoded);
      file_ = std::fopen(PyBytes_AS_STRING(bytes.ptr()), "rb");
      if (file_ == nullptr) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path_.ptr());
        throw py::error_already_set();
      }
      source_.emplace(file_);
      return;
    }
    if (PyObject_CheckBuffer(source.ptr())) {
      // The view covers the whole object as one contiguous run of bytes. While it is held, a
      // bytearray cannot be resized, so the pointer given to the buffer below stays good.
      if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) throw py::error_already_set();
      held_ = true;
      source_.emplace(static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len));
      return;
    }
    // readinto() is preferred because it fills the read-ahead buffer directly; read() makes a
    // bytes object that then has to be copied.
    const bool into = PyObject_HasAttrString(source.ptr(), "readinto") != 0;
    if (!into && PyObject_HasAttrString(source.ptr(), "read") == 0) {
      throw py::type_error("a source is a path, bytes, bytearray, memoryview or a binary file object, not " +
                           std::string(Py_TYPE(source.ptr())->tp_name));
    }
    object_ = py::reinterpret_borrow<py::object>(source);
    py::object method = object_.attr(into ? "readinto" : "read");
    // The callback holds its own reference to the bound method. Exceptions thrown in it, whether
    // from Python code or from the checks here, travel out through the walk to Reader::next.
    source_.emplace([method, into](std::uint8_t* at, std::size_t room) -> std::size_t {
      if (into) {
        py::object view = py::reinterpret_steal<py::object>(
            check(PyMemoryView_FromMemory(reinterpret_cast<char*>(at), static_cast<Py_ssize_t>(room), PyBUF_WRITE)));
        py::object got = method(view);
        // The view points at memory that Python does not own. Once released, a view the source has
        // kept raises ValueError when used, where it would otherwise still reach the buffer.
        view.attr("release")();
        if (got.is_none()) throw py::value_error("the source's readinto() returned None (a non-blocking file)");
        const auto count = got.cast<std::size_t>();
        // A count above room would make the walk read past what the buffer holds, so the source's
        // word is not taken for it.
        if (count > room) throw py::value_error("the source's readinto() says it read more than it was given room for");
        return count;
      }
      py::object got = method(room);
      char* data = nullptr;
      Py_ssize_t size = 0;
      // Also catches a file opened in text mode, whose read() returns str, and a non-blocking one
      // that returns None.
      if (!PyBytes_Check(got.ptr())) throw py::type_error("the source's read() did not return bytes");
      PyBytes_AsStringAndSize(got.ptr(), &data, &size);
      if (static_cast<std::size_t>(size) > room) throw py::value_error("the source's read() returned more than asked");
      std::memcpy(at, data, static_cast<std::size_t>(size));
      return static_cast<std::size_t>(size);
    });
  }

  ~Input() { close(); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // May be called again: each resource is marked as gone, so the destructor does nothing after an
  // early close. source_ still refers to the closed input, so no step may be taken afterwards;
  // Reader sees to that with over_.
  void close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (held_) PyBuffer_Release(&view_);
    held_ = false;
  }

  ReadAheadBuffer& source() { return *source_; }
  // What an error names as the input.
  py::object name() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  // Filled in and owing a release just while held_ is true.
  Py_buffer view_{};
  bool held_ = false;
  py::object path_ = py::none();
  py::object object_;
  // Optional because the constructor first has to find out which of the three kinds of source it
  // was given.
  std::optional<ReadAheadBuffer> source_;
};

// The iterator that tslv.read returns: one dict per outermost record, walked as it is asked for.
class Reader {
 public:
  // types, when not empty, are those of `tslv dump --type`: only records of these types, wherever
  // they are decoded, each as an outermost record.
  Reader(py::handle source, std::shared_ptr<SchemaHolder> schema, int maxDepth, bool guess,
         std::vector<std::uint16_t> types)
      : schema_(std::move(schema)), input_(source) {
    // A plain pointer into the shared holder, null when there is no schema; schema_ keeps the
    // target alive as long as this reader.
    options_.schema = schema_ ? &schema_->schema : nullptr;
    options_.maxDepth = maxDepth;
    options_.guess = guess;
    shape_ = tool::makeJsonBuilder(builder_);
    // With types given, the walk feeds the filter and the filter feeds the JSON sink, which in
    // turn drives builder_. Without them the walk feeds the JSON sink itself.
    if (!types.empty()) filter_ = tool::makeTypeFilter(*shape_, std::move(types));
    // Comes last because it needs the options filled in and the sinks made.
    walk_.emplace(input_.source(), filter_ ? *filter_ : *shape_, options_);
  }

  py::object next() {
    // A file object's readinto that asks this reader for its next record would walk the stream from
    // inside the walk.
    if (busy_) throw py::value_error("tslv.read: the reader is already reading (asked again from inside its source)");
    // Set after the test above and before the guard exists, so a refused inner call leaves the
    // outer call's flag alone. The guard clears it on each way out, exceptions included. A second
    // thread that gets in while the source runs Python code is refused as well.
    busy_ = true;
    struct Done {
      bool& busy;
      ~Done() { busy = false; }
    } done{busy_};
    // A step may complete no record or several. None means stepping again; the surplus stays
    // queued and answers later calls without touching the input.
    while (builder_.empty()) {
      // Reached on calls after the end or after an error, once the queue is empty, so a finished
      // reader keeps raising StopIteration and does not step over a closed input.
      if (over_) throw py::stop_iteration();
      bool more = false;
      try {
        more = walk_->step();
      } catch (...) {
        // Marked as over before the cleanup, so that the next call ends the iteration where it
        // would otherwise resume a walk broken off in the middle.
        over_ = true;
        builder_.clear();
        input_.close();
        throw;
      }
      if (!more) {
        over_ = true;
        // Kept because closing the input can change errno, and the OSError below is made from it.
        const int error = errno;
        input_.close();
        const tool::WalkResult& result = walk_->result();
        if (result.readFailed) {
          errno = error;
          PyErr_SetFromErrno(PyExc_OSError);
          throw py::error_already_set();
        }
        // Steps are taken just when the queue is empty, so the records completed in earlier steps
        // have been returned by the time damage is raised.
        if (result.damaged) {
          raise(formatError, "offset " + std::to_string(result.damageOffset) + ": " + result.damage,
                result.damageOffset);
        }
      }
    }
    // take() passes its reference on, so it is adopted here without adding another.
    return py::reinterpret_steal<py::object>(builder_.take());
  }

 private:
  // Members are destroyed from the last up: the walk goes before the sinks, the sinks before
  // builder_, and all of them before the input and the schema they refer to.
  std::shared_ptr<SchemaHolder> schema_;
  Input input_;
  tool::WalkOptions options_;
  DictBuilder builder_;
  std::unique_ptr<tool::Sink> shape_;
  std::unique_ptr<tool::Sink> filter_;
  std::optional<tool::Walk> walk_;
  bool over_ = false;
  bool busy_ = false;
};

// ---- writing --------------------------------------------------------------------------------------

using Json = rapidjson::Value;
using Allocator = rapidjson::MemoryPoolAllocator<>;

// As the tool's encoder allows of a line: three JSON levels per record level, 1000 record levels.
constexpr int kDeepest = 3 * 1000 + 16;

// A dict, list or scalar as the JSON value that json.dumps would write of it. Strings are referred
// to, not copied: the record they belong to is held while it is encoded, and no Python code runs
// between here and the end of its encoding (subclasses of dict, list, str and int are read through
// the C API, not through their methods).
void toJson(PyObject* object, Json& out, Allocator& allocator, int depth) {
  // The record itself is depth 0 and each dict, list or tuple around a value adds one, so 3016 is
  // the last depth accepted. The limit also ends a list that contains itself, which would
  // otherwise recurse until the stack ran out.
  if (depth > kDeepest) throw py::value_error("a record nests deeper than " + std::to_string(kDeepest) + " levels");
  if (PyUnicode_Check(object)) {
    Py_ssize_t size = 0;
    // The UTF-8 form is cached inside the str object and lives as long as it does, which is what
    // allows referring to it. A lone surrogate has no UTF-8 form and raises UnicodeEncodeError.
    const char* text = PyUnicode_AsUTF8AndSize(object, &size);
    if (text == nullptr) throw py::error_already_set();
    out.SetString(rapidjson::StringRef(text, static_cast<rapidjson::SizeType>(size)));
  } else if (PyBool_Check(object)) {
    // Has to be tested before the int branch: bool is a subclass of int, and True would otherwise
    // be written as 1.
    out.SetBool(object == Py_True);
  } else if (PyLong_Check(object)) {
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow == 0) {
      if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
      out.SetInt64(number);
    } else {
      // Values from 2^63 to 2^64 - 1 do not fit a signed integer but do fit an unsigned one:
      // 9223372036854775808 reports overflow 1 and is stored as unsigned. 2^64 fails here too, and
      // anything below -2^63 reports a negative overflow; both end as ValueError.
      const unsigned long long big = overflow > 0 ? PyLong_AsUnsignedLongLong(object) : 0;
      if (overflow < 0 || PyErr_Occurred()) {
        // Removes Python's own OverflowError, so that the ValueError thrown next is raised with no
        // other error pending.
        PyErr_Clear();
        throw py::value_error("an integer out of the range of 64 bits");
      }
      out.SetUint64(big);
    }
  } else if (PyFloat_Check(object)) {
    out.SetDouble(PyFloat_AS_DOUBLE(object));
  } else if (object == Py_None) {
    out.SetNull();
  } else if (PyDict_Check(object)) {
    out.SetObject();
    Py_ssize_t at = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // Gives borrowed references in insertion order, so members keep the dict's order. The dict
    // must not change during the loop.
    while (PyDict_Next(object, &at, &key, &value)) {
      if (!PyUnicode_Check(key)) throw py::type_error("a dict's key is not a str");
      Py_ssize_t size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(key, &size);
      if (text == nullptr) throw py::error_already_set();
      Json name(rapidjson::StringRef(text, static_cast<rapidjson::SizeType>(size)));
      Json member;
      toJson(value, member, allocator, depth + 1);
      // RapidJSON moves both values into the object and leaves name and member null, so nothing is
      // copied and both are used up here.
      out.AddMember(name, member, allocator);
    }
  } else if (PyList_Check(object) || PyTuple_Check(object)) {
    const bool list = PyList_Check(object);
    const Py_ssize_t size = list ? PyList_GET_SIZE(object) : PyTuple_GET_SIZE(object);
    out.SetArray();
    // Makes room in one go; growing step by step would leave the outgrown arrays in the pool until
    // it is cleared.
    out.Reserve(static_cast<rapidjson::SizeType>(size), allocator);
    for (Py_ssize_t i = 0; i < size; ++i) {
      Json element;
      toJson(list ? PyList_GET_ITEM(object, i) : PyTuple_GET_ITEM(object, i), element, allocator, depth + 1);
      out.PushBack(element, allocator);
    }
  } else {
    throw py::type_error(std::string("a record holds a ") + Py_TYPE(object)->tp_name +
                         ", which is none of dict, list, str, int, float, bool and None");
  }
}

// Where written bytes go: a file by path, or a binary file object (through its write()).
class Target {
 public:
  explicit Target(py::handle target) {
    if (PyUnicode_Check(target.ptr()) || PyObject_HasAttrString(target.ptr(), "__fspath__")) {
      path_ = py::reinterpret_steal<py::object>(check(PyOS_FSPath(target.ptr())));
      PyObject* encoded = nullptr;
      if (PyUnicode_FSConverter(path_.ptr(), &encoded) == 0) throw py::error_already_set();
      const py::object bytes = py::reinterpret_steal<py::object>(encoded);
      // Empties an existing file at once. write() makes its Target before asking for the first
      // record, so the old contents are gone even if no record can be written.
      file_ = std::fopen(PyBytes_AS_STRING(bytes.ptr()), "wb");
      if (file_ == nullptr) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path_.ptr());
        throw py::error_already_set();
      }
      out_.emplace(file_);
      return;
    }
    if (PyObject_HasAttrString(target.ptr(), "write") == 0) {
      throw py::type_error("a target is a path or a binary file object, not " +
                           std::string(Py_TYPE(target.ptr())->tp_name));
    }
    write_ = target.attr("write");
  }

  ~Target() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  void put(const char* bytes, std::size_t size) {
    // A file object's write() is thus not called with empty bytes, for instance when there are no
    // records at all.
    if (size == 0) return;
    if (file_ != nullptr) return out_->write(bytes, size);
    write_(py::reinterpret_steal<py::object>(check(PyBytes_FromStringAndSize(bytes, static_cast<Py_ssize_t>(size)))));
  }

  // Closes the file and reports a failure of earlier writes or of the close itself. The destructor
  // closes too, but silently, so a run that is to report such errors has to come through here.
  // Does nothing for a file object, which stays open for its owner.
  void finish() {
    if (file_ == nullptr) return;
    const bool ok = out_->finish();
    // Taken before fclose, which may change errno. A write error takes precedence over a failed
    // close.
    const int error = out_->error();
    const int closed = std::fclose(file_);
    // Cleared even if fclose failed: the stream may not be closed a second time, and the
    // destructor would try.
    file_ = nullptr;
    if (!ok || closed != 0) {
      errno = ok ? errno : error;
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path_.ptr());
      throw py::error_already_set();
    }
  }

 private:
  std::FILE* file_ = nullptr;
  // Stays None for a file object; for a path it is what an OSError names.
  py::object path_ = py::none();
  py::object write_;
  std::optional<tool::Output> out_;
};

// tslv.write: each record is the JSON object of one line; returns the number of bytes written.
std::uint64_t write(py::iterable records, py::handle target, const std::shared_ptr<SchemaHolder>& schema) {
  Target into(target);
  // The encoder writes here; it is handed on once it holds a good deal, or with a schema after each
  // record, which is first read back against the schema as `tslv encode --schema` reads it.
  tool::Output staged(nullptr);
  tool::ObjectEncoder encoder(staged);
  tool::Output report(nullptr);
  const std::unique_ptr<tool::Sink> mismatches = tool::makeMismatchPrinter(report);
  tool::WalkOptions options;
  options.schema = schema ? &schema->schema : nullptr;
  std::uint64_t found = 0;
  std::uint64_t written = 0;
  auto handOn = [&] {
    if (schema && staged.size() != 0) {
      // written is the number of bytes handed on before this batch, that is, where the batch
      // begins in the whole output.
      ReadAheadBuffer check(reinterpret_cast<const std::uint8_t*>(staged.collected().data()), staged.size(), written);
      found += tool::walk(check, *mismatches, options).mismatches;
    }
    // Taken out before it is handed on: a target that fails halfway is not given it twice.
    const std::size_t size = staged.size();
    staged.clear();
    into.put(staged.collected().data(), size);
    written += size;
  };
  Allocator allocator;
  std::string error;
  std::uint64_t line = 0;
  try {
    for (py::handle record : records) {
      ++line;
      // Frees the pool memory of the record before, whose Json went out of scope at the end of its
      // round. One pool then serves the run without growing with the number of records.
      allocator.Clear();
      Json object;
      toJson(record.ptr(), object, allocator, 0);
      // line has already been raised, so the first record is reported as record 1. None stands in
      // the offset's place, as the error belongs to a record and not to a position in a stream.
      if (!encoder.encode(object, error)) {
        raise(formatError, "record " + std::to_string(line) + ": " + error, py::none(), line);
      }
      // With a schema, each record is finished on its own so that the staged bytes are complete
      // when they are read back.
      if (schema && !encoder.finish(error)) raise(formatError, error, py::none(), line);
      // 1u << 20 is 1048576 bytes. Without a schema, staged sizes of 400000 and 800000 wait, and
      // 1200000 is handed on.
      if (schema || staged.size() >= (1u << 20)) handOn();
    }
  } catch (...) {
    // Whatever stops the run (a record that cannot be written, an error of the records' iterator),
    // the records before it are written.
    std::string ignored;
    // The first error is carried by the C++ exception and is not pending in the interpreter, so
    // the target's write() can run here. If handing on or closing fails as well, that newer error
    // replaces it. Mismatches found so far are not raised in this case.
    if (encoder.finish(ignored)) handOn();
    into.finish();
    throw;
  }
  if (!encoder.finish(error)) raise(formatError, error);
  handOn();
  into.finish();
  // Mismatches do not stop the run: by now the output is written in full and a file is closed, so
  // SchemaError here means differences from the schema and not a truncated output.
  if (found != 0) {
    std::string text(report.collected().data(), report.size());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    raise(schemaError, text);
  }
  return written;
}

// ---- the serializer object -----------------------------------------------------------------------

void checked(const char* what, HRESULT hr) {
  // Tests for failure and not for S_OK, so other success codes pass without an exception.
  if (FAILED(hr)) raiseHresult(what, hr);
}

// The library's object, as a C++ client holds it: its methods in Python's spelling, results returned
// (a load gives its value and the end flag), a failed HRESULT raised as SerializerError.
class Serializer {
 public:
  Serializer() {
    ISTSLV3* raw = nullptr;
    checked("creating a serializer", makeSerializer(&raw));
    // The reference that makeSerializer hands over goes to the smart pointer, which releases it
    // with this object.
    object_ = ComPtr<ISTSLV3>::adopt(raw);
  }

  ISTSLV3* get() const { return object_.get(); }

  // initRead copies the bytes; initRead2 reads them in place, so they are kept here until the next.
  void initRead(py::buffer bytes) {
    const py::buffer_info info = bytes.request();
    // size counts items and not bytes, hence the product: an array of 10 doubles is 10 * 8 = 80
    // bytes.
    checked("initRead", object_->initRead(static_cast<BYTE*>(info.ptr), static_cast<ULONG>(info.size * info.itemsize)));
  }
  // Takes bytes and not any buffer, because the memory is read in place: a bytes object neither
  // changes nor moves while a reference to it is held.
  void initRead2(py::bytes bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    PyBytes_AsStringAndSize(bytes.ptr(), &data, &size);
    const HRESULT hr = object_->initRead2(reinterpret_cast<BYTE*>(data), static_cast<ULONG>(size));
    checked("initRead2", hr);
    // Replaced after success alone; when initRead2 fails, the bytes of the earlier call stay held.
    inPlace_ = bytes;
  }

  py::bytes getWriteBuf() {
    BYTE* bytes = nullptr;
    ULONG size = 0;
    const HRESULT hr = object_->getWriteBuf(&bytes, &size);
    if (FAILED(hr)) {
      // Freeing null is allowed, so this covers a failure with or without a buffer handed out.
      CoTaskMemFree(bytes);
      raiseHresult("getWriteBuf", hr);
    }
    // Copies the buffer, which is then freed with the COM task allocator it belongs to.
    py::bytes result(reinterpret_cast<const char*>(bytes), size);
    CoTaskMemFree(bytes);
    return result;
  }

  void saveBSTR(const std::u16string& text) {
    // The length is passed explicitly, so null characters inside the text are kept. A null result
    // means no memory, and pybind11 turns bad_alloc into MemoryError.
    BSTR value = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
    if (value == nullptr) throw std::bad_alloc();
    const HRESULT hr = object_->saveBSTR(value);
    // Freed before the result is checked, since checked() may throw and the string would be left
    // behind.
    SysFreeString(value);
    checked("saveBSTR", hr);
  }

  py::tuple loadBSTR() {
    BSTR value = nullptr;
    VARIANT_BOOL end = VARIANT_FALSE;
    const HRESULT hr = object_->loadBSTR(&value, &end);
    if (FAILED(hr)) {
      SysFreeString(value);
      raiseHresult("loadBSTR", hr);
    }
    // A null BSTR stands for the empty string. SysStringLen counts characters up to the stored
    // length, embedded nulls included.
    const std::u16string text = value == nullptr
                                    ? std::u16string()
                                    : std::u16string(reinterpret_cast<const char16_t*>(value), SysStringLen(value));
    SysFreeString(value);
    // Lone surrogates are kept, as the object keeps them.
    py::object result = py::reinterpret_steal<py::object>(
        check(PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                    static_cast<Py_ssize_t>(2 * text.size()), "surrogatepass", nullptr)));
    return py::make_tuple(result, end != VARIANT_FALSE);
  }

  void saveBlock(py::buffer bytes) {
    const py::buffer_info info = bytes.request();
    checked("saveBlock",
            object_->saveBlock(static_cast<BYTE*>(info.ptr), static_cast<ULONG>(info.size * info.itemsize)));
  }

  py::tuple loadBlock(ULONG size) {
    // The size asked for is allocated in full before the load, and on success all of it is
    // returned, whatever the end flag says.
    std::string buffer(size, '\0');
    VARIANT_BOOL end = VARIANT_FALSE;
    checked("loadBlock", object_->loadBlock(reinterpret_cast<BYTE*>(buffer.data()), size, &end));
    return py::make_tuple(py::bytes(buffer), end != VARIANT_FALSE);
  }

  // One body for both calls, which take the same arguments; read picks readHeader, and the name in
  // the error follows the choice.
  py::tuple header(bool read) {
    TSLVHeaderDataTag header{};
    VARIANT_BOOL end = VARIANT_FALSE;
    checked(read ? "readHeader" : "loadHeader",
            read ? object_->readHeader(&header, &end) : object_->loadHeader(&header, &end));
    py::dict fields;
    fields["record_type"] = header.recordType;
    fields["schema"] = header.schema;
    fields["byte_value_length"] = header.byteValueLength;
    fields["header_length"] = header.headerLength;
    return py::make_tuple(fields, end != VARIANT_FALSE);
  }

 private:
  ComPtr<ISTSLV3> object_;
  py::object inPlace_;
};

// A load of one value: its result and the end flag.
template <typename T, typename Method>
auto loader(const char* name, Method method) {
  // Makes the bound function: T has to be the type the method's first pointer takes. BYTE and
  // signed char come out as Python ints, as pybind11 treats plain char as text but not these.
  // VARIANT_TRUE is -1, so the flag is compared with VARIANT_FALSE.
  return [name, method](Serializer& self) {
    T value{};
    VARIANT_BOOL end = VARIANT_FALSE;
    checked(name, (self.get()->*method)(&value, &end));
    return py::make_tuple(value, end != VARIANT_FALSE);
  };
}

// Args are spelled out at each use and the method's type is deduced. They fix the Python
// signature, so pybind11 does the range check: save_byte(256) raises TypeError before the object
// is called.
template <typename... Args, typename Method>
auto saver(const char* name, Method method) {
  return [name, method](Serializer& self, Args... args) { checked(name, (self.get()->*method)(args...)); };
}

void bindSerializer(py::module_& module) {
  py::class_<Serializer> c(module, "Serializer",
                           "The library's serializer object (ISTSLV3), its methods in Python's spelling.\n\n"
                           "Results are returned rather than written through pointers: a load returns\n"
                           "(value, is_end). A failed HRESULT raises SerializerError, whose hresult\n"
                           "attribute holds it. docs/api.md describes each method.");
  c.def(py::init<>(), "Makes a new object through the library's class object.");
  c.def(
      "init_write", [](Serializer& s) { checked("initWrite", s.get()->initWrite()); },
      "Starts writing into a new buffer.");
  c.def("init_read", &Serializer::initRead, py::arg("data"), "Starts reading a copy of data.");
  c.def("init_read2", &Serializer::initRead2, py::arg("data"), "Starts reading data (bytes) in place.");
  c.def(
      "close", [](Serializer& s) { checked("close", s.get()->close()); }, "Ends reading or writing.");
  c.def(
      "reset", [](Serializer& s) { checked("reset", s.get()->reset()); }, "Goes back to the start of the input.");
  c.def("seek", saver<LONG>("seek", &ISTSLV3::seek), py::arg("byte_length"), "Skips bytes of the current record.");
  c.def("start_record", saver<unsigned short, unsigned short>("startRecord", &ISTSLV3::startRecord),
        py::arg("record_type"), py::arg("schema"), "Opens a record (nested in the open one, if any).");
  c.def(
      "end_record", [](Serializer& s) { checked("endRecord", s.get()->endRecord()); }, "Closes the open record.");
  c.def("get_write_buf", &Serializer::getWriteBuf, "The bytes written, as bytes.");
  c.def(
      "get_size",
      [](Serializer& s) {
        ULONG size = 0;
        checked("get_Size", s.get()->get_Size(&size));
        return size;
      },
      "get_Size: the size of what is written, or of the input.");
  c.def(
      "get_unread_bytes_for_cur_rec",
      [](Serializer& s) {
        ULONG size = 0;
        checked("get_UnreadBytesForCurRec", s.get()->get_UnreadBytesForCurRec(&size));
        return size;
      },
      "get_UnreadBytesForCurRec: the bytes left in the current record.");
  c.def(
      "load_header", [](Serializer& s) { return s.header(false); },
      "The next record's header as a dict, and the end flag.");
  c.def(
      "read_header", [](Serializer& s) { return s.header(true); }, "readHeader: the next header, as load_header.");
  c.def("save_byte", saver<BYTE>("saveByte", &ISTSLV3::saveByte), py::arg("value"), "Writes a byte.");
  c.def("save_char", saver<BYTE>("saveChar", &ISTSLV3::saveChar), py::arg("value"), "Writes a char (a byte).");
  c.def("save_schar", saver<signed char>("saveSChar", &ISTSLV3::saveSChar), py::arg("value"), "Writes a signed char.");
  c.def("save_short", saver<short>("saveShort", &ISTSLV3::saveShort), py::arg("value"), "Writes a short.");
  c.def("save_ushort", saver<unsigned short>("saveUShort", &ISTSLV3::saveUShort), py::arg("value"),
        "Writes an unsigned short.");
  c.def("save_long", saver<LONG>("saveLong", &ISTSLV3::saveLong), py::arg("value"), "Writes a long (32 bits).");
  c.def("save_ulong", saver<ULONG>("saveULong", &ISTSLV3::saveULong), py::arg("value"), "Writes an unsigned long.");
  c.def("save_enum", saver<int>("saveEnum", &ISTSLV3::saveEnum), py::arg("value"), "Writes an enum (the 8/16 form).");
  c.def("save_16_8", saver<short>("save16_8", &ISTSLV3::save16_8), py::arg("value"), "save16_8: the 8/16 form.");
  c.def("save_32_16", saver<LONG>("save32_16", &ISTSLV3::save32_16), py::arg("value"), "save32_16: the 16/32 form.");
  c.def("save_double", saver<double>("saveDouble", &ISTSLV3::saveDouble), py::arg("value"), "Writes a double.");
  c.def("save_date", saver<DATE>("saveDate", &ISTSLV3::saveDate), py::arg("date"),
        "Writes the date of a DATE (a float).");
  c.def("save_time", saver<DATE>("saveTime", &ISTSLV3::saveTime), py::arg("date"), "Writes the time of a DATE.");
  c.def("save_date_time", saver<DATE>("saveDateTime", &ISTSLV3::saveDateTime), py::arg("date"),
        "Writes a DATE's date and time.");
  c.def("save_twip", saver<LONG>("saveTwip", &ISTSLV3::saveTwip), py::arg("value"), "Writes a twip.");
  c.def("save_twip_size", saver<LONG, LONG>("saveTwipSize", &ISTSLV3::saveTwipSize), py::arg("cx"), py::arg("cy"),
        "Writes a twip size.");
  c.def("save_twip_point", saver<LONG, LONG>("saveTwipPoint", &ISTSLV3::saveTwipPoint), py::arg("x"), py::arg("y"),
        "Writes a twip point.");
  // The arguments go on by position, in the interface's order of top, bottom, left, right; the
  // names given here have to stay in that order.
  c.def("save_twip_rect", saver<LONG, LONG, LONG, LONG>("saveTwipRect", &ISTSLV3::saveTwipRect), py::arg("top"),
        py::arg("bottom"), py::arg("left"), py::arg("right"),
        "Writes a twip rectangle (stored left, top, right, bottom).");
  c.def("save_bstr", &Serializer::saveBSTR, py::arg("text"), "Writes a string in the record's string mode.");
  c.def("save_block", &Serializer::saveBlock, py::arg("data"), "Writes bytes as they are.");
  c.def("load_byte", loader<BYTE>("loadByte", &ISTSLV3::loadByte), "(byte, is_end)");
  c.def("load_char", loader<BYTE>("loadChar", &ISTSLV3::loadChar), "(char, is_end)");
  c.def("load_schar", loader<signed char>("loadSChar", &ISTSLV3::loadSChar), "(signed char, is_end)");
  c.def("load_short", loader<short>("loadShort", &ISTSLV3::loadShort), "(short, is_end)");
  c.def("load_ushort", loader<unsigned short>("loadUShort", &ISTSLV3::loadUShort), "(unsigned short, is_end)");
  c.def("load_long", loader<LONG>("loadLong", &ISTSLV3::loadLong), "(long, is_end)");
  c.def("load_ulong", loader<ULONG>("loadULong", &ISTSLV3::loadULong), "(unsigned long, is_end)");
  c.def("load_enum", loader<int>("loadEnum", &ISTSLV3::loadEnum), "(enum, is_end)");
  c.def("load_8_16", loader<unsigned short>("load8_16", &ISTSLV3::load8_16), "load8_16: (value, is_end)");
  c.def("load_16_32", loader<ULONG>("load16_32", &ISTSLV3::load16_32), "load16_32: (value, is_end)");
  c.def("load_double", loader<double>("loadDouble", &ISTSLV3::loadDouble), "(double, is_end)");
  c.def("load_float", loader<float>("loadFloat", &ISTSLV3::loadFloat), "(float, is_end)");
  c.def("load_date", loader<DATE>("loadDate", &ISTSLV3::loadDate), "(DATE, is_end)");
  c.def("load_time", loader<DATE>("loadTime", &ISTSLV3::loadTime), "(DATE, is_end)");
  c.def("load_date_time", loader<DATE>("loadDateTime", &ISTSLV3::loadDateTime), "(DATE, is_end)");
  c.def("load_twip", loader<LONG>("loadTwip", &ISTSLV3::loadTwip), "(twip, is_end)");
  c.def(
      "load_twip_point",
      [](Serializer& s) {
        LONG x = 0, y = 0;
        VARIANT_BOOL end = VARIANT_FALSE;
        checked("loadTwipPoint", s.get()->loadTwipPoint(&x, &y, &end));
        return py::make_tuple(py::make_tuple(x, y), end != VARIANT_FALSE);
      },
      "((x, y), is_end)");
  c.def(
      "load_twip_size",
      [](Serializer& s) {
        LONG cx = 0, cy = 0;
        VARIANT_BOOL end = VARIANT_FALSE;
        checked("loadTwipSize", s.get()->loadTwipSize(&cx, &cy, &end));
        return py::make_tuple(py::make_tuple(cx, cy), end != VARIANT_FALSE);
      },
      "((cx, cy), is_end)");
  c.def(
      "load_twip_rect",
      [](Serializer& s) {
        LONG top = 0, bottom = 0, left = 0, right = 0;
        VARIANT_BOOL end = VARIANT_FALSE;
        checked("loadTwipRect", s.get()->loadTwipRect(&top, &bottom, &left, &right, &end));
        return py::make_tuple(py::make_tuple(top, bottom, left, right), end != VARIANT_FALSE);
      },
      "((top, bottom, left, right), is_end): the order of loadTwipRect's arguments");
  c.def("load_bstr", &Serializer::loadBSTR, "(str, is_end)");
  c.def("load_block", &Serializer::loadBlock, py::arg("size"), "(bytes, is_end)");
}

}  // namespace

}  // namespace tslv::python

PYBIND11_MODULE(_tslv, module) {
  using namespace tslv::python;
  module.doc() = "The native part of the tslv package; use the package (import tslv), not this module.";
  module.def("_set_errors", [](py::object format, py::object schema, py::object serializer) {
    // release() leaves the reference with the global pointer, so the classes stay alive after this
    // call's arguments are gone.
    formatError = format.release().ptr();
    schemaError = schema.release().ptr();
    serializerError = serializer.release().ptr();
  });
  // Has no constructor on the Python side, so instances come from _parse_schema. The shared_ptr
  // holder lets a reader keep the schema after Python has dropped its object.
  py::class_<SchemaHolder, std::shared_ptr<SchemaHolder>>(module, "_Schema");
  module.def("_parse_schema", &parseSchema, py::arg("text"), py::arg("path"),
             "Parses a schema file's text; raises SchemaError(message, path).");
  // Made by _read and not from Python directly. __iter__ returns a reference to an object pybind11
  // already knows, so Python gets the same iterator back and not a copy.
  py::class_<Reader>(module, "_Reader")
      .def("__iter__", [](Reader& self) -> Reader& { return self; })
      .def("__next__", &Reader::next);
  module.def(
      "_read",
      [](py::handle source, std::shared_ptr<SchemaHolder> schema, int maxDepth, bool guess,
         std::vector<std::uint16_t> types) {
        // Checked before the Reader is made, so a bad depth is refused without opening the source.
        if (maxDepth < 0 || maxDepth > 1000) throw py::value_error("max_depth is 0 to 1000");
        return std::make_unique<Reader>(source, std::move(schema), maxDepth, guess, std::move(types));
      },
      py::arg("source"), py::arg("schema").none(true), py::arg("max_depth"), py::arg("guess"), py::arg("types"));
  // None for the schema arrives as an empty shared_ptr, which write() takes as no checking.
  module.def("_write", &tslv::python::write, py::arg("records"), py::arg("target"), py::arg("schema").none(true));
  bindSerializer(module);
}
