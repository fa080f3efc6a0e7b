"""Names the tests that CTest skipped and why, after its summary (used by scripts/test).

  skipped_tests.py CTEST_OUTPUT LAST_TEST_LOG

The names come from CTest's "The following tests did not run" list; each reason is the
test's own skip message in Testing/Temporary/LastTest.log (GoogleTest's GTEST_SKIP()
text, or a script's "skipped: ..." line).
"""

import collections
import os
import re
import sys

NOT_RUN = re.compile(r"^\s*\d+ - (\S+).*\((Skipped|Disabled|Not Run)\)\s*$")
TEST_START = re.compile(r"^\d+/\d+ Test: (\S+)")
SKIP_LINE = re.compile(r"\bskipped\b[:!]?\s*(.*)", re.IGNORECASE)


def skipped_names(output_path):
    names = []
    with open(output_path, encoding="utf-8", errors="replace") as f:
        listing = False
        for line in f:
            if line.startswith("The following tests did not run"):
                listing = True
                continue
            if listing:
                match = NOT_RUN.match(line)
                if match:
                    names.append((match.group(1), match.group(2)))
                elif line.strip():
                    listing = False
    return names


def outputs(log_path):
    """test name -> its output lines, from LastTest.log."""
    result = {}
    try:
        f = open(log_path, encoding="utf-8", errors="replace")
    except OSError:
        return result
    with f:
        name, lines, inside = None, [], False
        for line in f:
            line = line.rstrip("\n")
            match = TEST_START.match(line)
            if match:
                name, lines, inside = match.group(1), [], False
            elif name and line.startswith("Output:"):
                inside = True
            elif name and line == "<end of output>":
                result[name] = lines
                name, inside = None, False
            elif inside:
                lines.append(line)
    return result


def reason(lines):
    for index, line in enumerate(lines):
        if "[  SKIPPED ]" in line:
            continue
        match = SKIP_LINE.search(line)
        if not match:
            continue
        text = match.group(1).strip()
        if len(text) > 1 and text[0] == text[-1] == "'":
            text = text[1:-1]  # unittest's "skipped 'why'"
        if not text and index + 1 < len(lines):
            text = lines[index + 1].strip()  # GoogleTest puts the message on the next line
        if text:
            return text
    return None


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    names = skipped_names(argv[0])
    if not names:
        return 0
    logs = outputs(argv[1])
    groups = collections.OrderedDict()
    for name, kind in names:
        why = reason(logs.get(name, [])) if kind == "Skipped" else kind.lower()
        groups.setdefault(why or "no reason given", []).append(name)
    print()
    print("Skipped: %d test%s." % (len(names), "" if len(names) == 1 else "s"))
    for why, tests in groups.items():
        shown = ", ".join(tests[:6]) + (", ... (%d in all)" % len(tests) if len(tests) > 6 else "")
        print("  %s:" % why)
        print("    %s" % shown)
    if os.geteuid() != 0:
        print("As a normal user the domain-controller tests and the no-network test are "
              "skipped: a Samba DC listens on ports below 1024, and network namespaces "
              "need root. Run scripts/test as root to run them.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
