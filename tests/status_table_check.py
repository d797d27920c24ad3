#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The library's faults are one table (lib/status_table.h); this reads every
list of them there is and holds each to it: the C enum (include/yrv/yrv.h),
the C++ kinds (include/yrv.h), the library's own names and messages as the
generated interface description gives them (yrv-abi.json), the Python
package's statuses and error classes, and the npm package's kinds when its
type declarations are given.

    status_table_check.py SOURCE_ROOT YRV_ABI_JSON [INDEX_D_TS]
(the Python package is imported from PYTHONPATH, with YRV_LIBRARY and
YRV_ABI set as its tests set them)"""
import json
import re
import sys
from pathlib import Path

root, abi = Path(sys.argv[1]), json.loads(Path(sys.argv[2]).read_text())
faults = []


def fault(what):
    faults.append(what)


table = [(int(n), name, kind, message) for n, name, kind, message in re.findall(
    r'X\((\d+), (\w+), (\w+), "([^"]*)"\)', (root / "lib/status_table.h").read_text())]
if [n for n, *_ in table] != list(range(len(table))):
    fault("lib/status_table.h: numbers are not 0, 1, 2, ... in order")

c_enum = re.search(r"typedef enum yrv_status \{(.*?)\} yrv_status;", (root / "include/yrv/yrv.h").read_text(), re.S)
c_names = [(name, int(n)) for name, n in re.findall(r"YRV_STATUS_(\w+) = (\d+)", c_enum.group(1))]
if c_names != [(name, n) for n, name, _, _ in table]:
    fault(f"include/yrv/yrv.h: yrv_status is {c_names}")

kinds = re.search(r"enum class ErrorKind \{(.*?)\};", (root / "include/yrv.h").read_text(), re.S).group(1)
kinds = re.findall(r"^\s*(\w+),", re.sub(r"//[^\n]*", "", kinds), re.M)
if kinds != [kind for _, _, kind, _ in table]:
    fault(f"include/yrv.h: ErrorKind is {kinds}")

described = [(s["number"], s["name"], s["message"]) for s in abi["statuses"]]
if described != [(n, name, message) for n, name, _, message in table]:
    fault(f"yrv-abi.json: the library names its statuses {described}")

import yrv  # noqa: E402  (after the checks that need no library)

if [(s.name, int(s)) for s in yrv.Status] != [(name, n) for n, name, _, _ in table]:
    fault(f"Python: yrv.Status is {[(s.name, int(s)) for s in yrv.Status]}")
for n, name, _, _ in table[1:]:
    cls = getattr(yrv, "".join(part.capitalize() for part in name.split("_")) + "Error", None)
    if cls is None or not issubclass(cls, yrv.YrvError):
        fault(f"Python: no error class for {name}")

if len(sys.argv) > 3:
    declared = Path(sys.argv[3]).read_text()
    # An error's kind is any status but OK.
    missing = [name for _, name, _, _ in table[1:] if f"'{name}'" not in declared and f'"{name}"' not in declared]
    if missing:
        fault(f"{sys.argv[3]}: the kinds {missing} are not declared")

if faults:
    sys.exit("status_table_check: " + "\n  ".join(faults))
print(f"status_table_check: {len(table)} statuses, the same in every list")
