# SPDX-License-Identifier: MIT
"""tslv.to_pandas: a row per record of one type, a column per value by name."""

import subprocess
import sys

import tslv
from conftest import SAMPLE_SCHEMA, SOURCE


def test_a_row_per_record_and_a_column_per_value():
    data = (SOURCE / "samples" / "written.tslv").read_bytes() * 3
    frame = tslv.to_pandas(data, SAMPLE_SCHEMA, 1)
    assert list(frame.columns) == ["version", "title", "scale", "width", "style", "frame"]
    assert len(frame) == 3
    assert list(frame["title"]) == ["TSLV sample"] * 3
    assert list(frame["width"]) == [40000] * 3
    assert frame["frame"][0]["type"] == 291
    assert tslv.to_pandas(data, SAMPLE_SCHEMA, 9999).empty


def test_pandas_is_imported_only_when_asked_for():
    code = "import sys, tslv; list(tslv.read(b'')); print('pandas' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "False"
