"""The generated seed tables, read with python3-dbf: columns, record counts,
first contents, and the parameter-table rows the program relies on."""
import os
import subprocess
import sys
import tempfile

import dbf

FOLDER = os.environ["KV_SEED_DATA_DIR"]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def read(name):
    table = dbf.Table(os.path.join(FOLDER, name))
    table.open(dbf.READ_ONLY)
    fields = [field.upper() for field in table.field_names]
    rows = [[value.rstrip() if isinstance(value, str) else value for value in record] for record in table]
    table.close()
    return fields, rows


fields, rows = read("com_pro.dbf")
check(fields == ["RX310", "RX450_T", "RX620_W", "RX620", "RX880", "PORTPATH"], "com_pro.dbf columns: %s" % fields)
check(len(rows) >= 8, "com_pro.dbf has %d records" % len(rows))
check(rows[0][:5] == ["0", "1", "5", "1,2,3", "."], "com_pro.dbf record 1: %s" % rows[0])
check(rows[0][5] == "", "com_pro.dbf PORTPATH starts blank")
check([row[0] for row in rows[1:6]] == ["0", "3", "0", "0", "0"], "com_pro.dbf records 2-6")
check(50 <= int(rows[6][0]) <= 100000 and 50 <= int(rows[7][0]) <= 100000, "com_pro.dbf times out of range")
check(rows[7][1:4] == ["F", "F", "T"], "com_pro.dbf record 8 check boxes: %s" % rows[7][1:4])

fields, rows = read("dspara.dbf")
check(fields == ["SLAVE_ADR", "FREQ", "ACC_TIME", "DEC_TIME", "JOG_FREQ", "JOG_ACC", "JOG_DEC"], "dspara.dbf columns")
check(len(rows) == 3 and rows[0][0] == "0", "dspara.dbf record 1")
for row in rows[1:]:
    check(row == ["1", "40.00", "30.0", "30.0", "5.00", "10.0", "10.0"], "dspara.dbf series record: %s" % row)

fields, rows = read("usercmd.dbf")
check(fields == ["COUNTNUM", "VALIDNUM", "YESORNO", "FUNC", "DATA", "SENDATA", "REVDATA", "NOTE"], "usercmd.dbf columns")
check(len(rows) == 101, "usercmd.dbf has %d records" % len(rows))
check(rows[0][0] == 0, "usercmd.dbf COUNTNUM is %r" % rows[0][0])
check(all(value in (None, "") for row in rows[1:] for value in row), "usercmd.dbf rows after the first are blank")

for name in ("QX70_L.DBF", "QX70_H.DBF"):
    fields, rows = read(name)
    check(fields == ["CODE", "NAME", "MIN", "MAX", "DEFAULT", "NOWDATA", "MODIFY", "WRITEABLE"], name + " columns")
    listed = sorted((row for row in rows if row[1] != ""), key=lambda row: row[0])
    codes = [row[0] for row in listed]
    check(len(listed) < len(rows), name + " has no record with a blank NAME")
    # The common parameters panel moves from the first row by indexes 11-13 and 21-23.
    check(codes[11:14] == ["F113", "F114", "F115"], name + " rows 11-13: %s" % codes[11:14])
    check(codes[21:24] == ["F124", "F125", "F126"], name + " rows 21-23: %s" % codes[21:24])
    check(any(row[1] == "Reserved" for row in listed), name + " has no Reserved row")
    check(any(row[2] == "--" and row[3] == "--" for row in listed), name + " has no row without limits")
    check(any(row[3].startswith("F") for row in listed), name + " has no limit naming a parameter")
    check(any(row[7] is False for row in listed) and any(row[7] is True for row in listed), name + " WRITEABLE")
    for row in listed:
        check(row[5] == "" and row[6] == "", name + " " + row[0] + " NOWDATA/MODIFY not blank")
        for limit in row[2:5]:
            if limit not in ("--",) and not limit.startswith("F"):
                try:
                    float(limit)
                except ValueError:
                    failures.append(name + " " + row[0] + " limit %r is not a number with '.'" % limit)

# The generator refuses a bad source, names its line and leaves no table behind.
generator = os.path.join(os.environ["KV_BIN_DIR"], "kv-seedtables")
with tempfile.TemporaryDirectory() as work:
    good = os.path.join(work, "small.dbf.txt")
    with open(good, "w") as source:
        source.write("# comment\nfields: A C(3) | B N(4,0) | C L\nabc | 12 | T\n@blank 2\n")
    bad = os.path.join(work, "bad.dbf.txt")
    with open(bad, "w") as source:
        source.write("fields: A C(3)\nabc\nabcd\n")
    result = subprocess.run([generator, work, good], capture_output=True, text=True)
    check(result.returncode == 0, "generator failed on a good source: " + result.stderr)
    fields, rows = read(os.path.join(work, "small.dbf"))
    check(rows == [["abc", 12, True], ["", None, None], ["", None, None]], "generated small table: %s" % rows)
    result = subprocess.run([generator, work, bad], capture_output=True, text=True)
    check(result.returncode != 0 and "bad.dbf.txt:3:" in result.stderr, "bad source accepted: " + result.stderr)
    check(sorted(os.listdir(work)) == ["bad.dbf.txt", "small.dbf", "small.dbf.txt"], "left over: %s" % os.listdir(work))

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
