#!/usr/bin/python3
"""Fails when a test file outside a Qt Test runner uses a Qt Test verify or compare macro.

Our tests run under GoogleTest. There a failing Qt Test macro only returns from the
function it sits in and nothing records the failure, so the test passes. Tests wait with
the macros of tests/support/WaitFor.h and check with GoogleTest's own assertions instead.
A file that runs its own Qt Test runner (QTEST_MAIN or QTest::qExec) may use them.

Usage: qt_test_macros.py TESTS_FOLDER
"""
import os
import re
import sys

QT_TEST_MACRO = re.compile(
    r'\b(QTRY_[A-Z_]+|QVERIFY[A-Z0-9_]*|QCOMPARE[A-Z_]*|QFAIL|QEXPECT_FAIL|QSKIP|QFETCH)\s*\(')
QT_TEST_RUNNER = re.compile(r'\bQTEST_(?:[A-Z]+_)?MAIN\b|\bQTest::qExec\b')
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.DOTALL)
SOURCE_SUFFIXES = (".cpp", ".cc", ".h", ".hpp")


def main():
    if len(sys.argv) != 2 or not os.path.isdir(sys.argv[1]):
        print(__doc__, file=sys.stderr)
        return 2
    checked = 0
    faults = []
    for folder, _, names in os.walk(sys.argv[1]):
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                code = COMMENT.sub("", f.read())
            checked += 1
            if QT_TEST_RUNNER.search(code):
                continue
            for match in QT_TEST_MACRO.finditer(code):
                line = code.count("\n", 0, match.start()) + 1
                faults.append(f"{path}:{line}: {match.group(1)} cannot fail a GoogleTest test")
    for fault in faults:
        print(fault)
    print(f"{checked} test files checked, {len(faults)} Qt Test macros")
    if checked == 0:
        return 2
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
