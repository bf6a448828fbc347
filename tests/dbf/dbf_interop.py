"""Helper for the table interop test: the other side, written with python3-dbf.

    dbf_interop.py create <path>   write the reference table
    dbf_interop.py dump <path>     print every record as JSON (dates ISO, NULL as null)
"""
import datetime
import json
import sys

import dbf

FIELDS = "NAME C(20); COUNT N(6,0); PRICE N(8,2); FLAG L; WHEN D; NOTE C(30)"
RECORDS = [
    ("alpha", 12, 3.5, True, datetime.date(2024, 5, 17), "first"),
    (None, None, None, None, None, None),
    ("lead", -7, 0.25, False, datetime.date(1999, 12, 31), "Grüße"),
]


def create(path):
    table = dbf.Table(path, FIELDS, dbf_type="db3", codepage="cp1252")
    table.open(dbf.READ_WRITE)
    for record in RECORDS:
        table.append(record)
    table.close()


def plain(value):
    if value is None or value is dbf.Null:
        return None
    if isinstance(value, (datetime.date, dbf.Date)):
        return None if not value else value.strftime("%Y-%m-%d")
    if isinstance(value, str):
        return value.rstrip()
    if isinstance(value, (bool, dbf.Logical)):
        return None if value is dbf.Unknown else bool(value)
    return value


def dump(path):
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    rows = [[plain(value) for value in record] for record in table]
    table.close()
    print(json.dumps({"fields": [name.upper() for name in table.field_names], "rows": rows}))


if __name__ == "__main__":
    {"create": create, "dump": dump}[sys.argv[1]](sys.argv[2])
