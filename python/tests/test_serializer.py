# SPDX-License-Identifier: MIT
"""tslv.Serializer, the library's object: what it writes against samples/written.tslv, whose bytes
samples/make_sample.py spells out by hand; loads that return their results; HRESULTs raised."""

import pytest

import tslv
from conftest import SOURCE

E_NOTIMPL = 0x80004001
E_UNEXPECTED = 0x8000FFFF


def test_the_sample_written_through_the_object_is_the_bytes_spelled_out_by_hand():
    s = tslv.Serializer()
    # What `tslv sample` writes, call for call.
    s.init_write()
    s.start_record(1, 1360)
    s.save_long(1)
    s.save_bstr("TSLV sample")
    s.save_double(1.0)
    s.save_32_16(40000)
    s.save_enum(70000)
    s.start_record(291, 7)
    s.save_twip_rect(10, 200, 5, 40000)
    s.start_record(5000, 9)
    s.save_byte(0xAA)
    s.end_record()
    s.end_record()
    s.end_record()
    s.start_record(1024, 1360)
    s.save_bstr("\u20ac \u00fcn\u00efc\u00f6d\u00e9 \U0001F600")
    s.end_record()
    s.start_record(40, 0)
    s.save_block(bytes(range(256)))
    s.end_record()
    assert s.get_write_buf() == (SOURCE / "samples" / "written.tslv").read_bytes()


def test_loads_return_the_value_and_the_end_flag():
    s = tslv.Serializer()
    s.init_read((SOURCE / "samples" / "written.tslv").read_bytes())
    header, end = s.load_header()
    assert (header["record_type"], header["schema"], end) == (1, 1360, False)
    assert s.load_long() == (1, False)
    assert s.load_bstr() == ("TSLV sample", False)
    assert s.load_double() == (1.0, False)
    assert s.load_16_32() == (40000, False)
    assert s.load_enum() == (70000 & 0x7FFF, False)
    inner, _ = s.read_header()  # nested: read in place
    assert (inner["record_type"], inner["schema"]) == (291, 7)
    # loadTwipRect's arguments are top, bottom, left, right.
    assert s.load_twip_rect() == ((10, 200, 5, 40000), False)
    # loadHeader skips the rest of the outer record.
    assert s.load_header()[0]["record_type"] == 1024
    assert s.load_bstr() == ("\u20ac \u00fcn\u00efc\u00f6d\u00e9 \U0001F600", False)
    assert s.load_header()[0]["record_type"] == 40
    assert s.load_block(256) == (bytes(range(256)), False)
    assert s.load_header() == ({"record_type": 0, "schema": 0, "byte_value_length": 0, "header_length": 0}, True)


def test_failed_hresults_are_raised_with_their_code():
    s = tslv.Serializer()
    with pytest.raises(tslv.SerializerError) as caught:
        s.get_size()  # no stream yet
    assert caught.value.hresult == E_UNEXPECTED and "0x8000FFFF" in str(caught.value)
    s.init_read(b"\x40\x05\x04\x00\x00\x00\x2a")
    with pytest.raises(tslv.SerializerError) as caught:
        s.load_float()
    assert caught.value.hresult == E_NOTIMPL
    with pytest.raises(TypeError):
        s.save_byte(256)  # out of a byte's range: refused before the object sees it
