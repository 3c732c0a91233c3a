#!/usr/bin/env python3
"""Doxygen input filter for include/KORVO.h: the header's plain comments as documentation.

KORVO.h is written to be read as it is: each declaration carries a plain C comment, and the
families are parted by banner comments. Doxygen reads only its own comment forms, so this filter
turns the header's forms into them, line for line (Doxygen's line numbers stay the header's):

- the first comment of the file is the main page;
- a banner (a comment whose first line is a rule of = or -) directly above a declaration is that
  declaration's comment; otherwise it describes the group that the header's grouping lines
  opened around it;
- a comment directly above a run of declarations (no blank line between) documents each of them;
  a declaration with a comment of its own after it (/* ... */ on its line) takes that one too;
- the result-code table (the KORVO_RESULT_CODES rows) becomes the documented enumeration of the
  codes, and a table on the result codes' page;
- the export macro's definitions are left out.

A declaration without any comment stays undocumented, and Doxygen (WARN_AS_ERROR) fails on it.

Usage (by Doxygen, INPUT_FILTER): korvo_h_filter.py FILE
"""

import re
import sys

DECLARATION = re.compile(r"^\s*(KORVO_API\b|#define\s+\w|typedef\b|enum\b|struct\b)")
FIELD = re.compile(r"^\s+[A-Za-z_][\w ]*[\w*]\s*\**\s*\w+(\[\w+\])?\s*;")
RULE = re.compile(r"^/\* [=-]{20,}$")
RESULT_ROW = re.compile(r'^\s*X\((\w+),\s*(\d+),\s*"([^"]*)"\)')


def comment_end(lines, start):
    """The index of the line that closes the comment opened on line start."""
    i = start
    while "*/" not in lines[i][lines[i].index("/*") + 2 if i == start else 0:]:
        i += 1
    return i


def comment_text(lines, start, end):
    """The words of a comment, without its delimiters, rules and leading stars."""
    words = []
    for n in range(start, end + 1):
        line = lines[n]
        if n == start:
            line = line[line.index("/*") + 2:]
        if n == end:
            line = line[:line.rindex("*/")]
        line = re.sub(r"^\s*\*( |$)", "", line)
        if re.fullmatch(r"\s*[=-]{20,}\s*", line):
            continue
        words.append(line.strip())
    return " ".join(w for w in words if w)


def escape(text):
    """Keep Doxygen from reading commands into the header's words."""
    return text.replace("\\", "\\\\").replace("@", "\\@")


def as_doc_comment(lines, start, end, command=""):
    """Rewrites lines[start..end] in place as one Doxygen comment of the same number of lines."""
    for n in range(start, end + 1):
        line = lines[n]
        if re.fullmatch(r"\s*\*?\s*[=-]{20,}\s*(\*/)?\s*", line.replace("/*", "", 1) if n == start else line):
            line = "/**" + (" " + command if command else "") if n == start else (" */" if n == end else " *")
            if n == start and n == end:
                line += " */"
        elif n == start:
            line = line.replace("/*", "/**" + (" " + command if command else ""), 1)
        lines[n] = escape_comment_line(line)


def escape_comment_line(line):
    head, sep, rest = line.partition("/**")
    if not sep:
        return escape(line)
    # The command written by the filter itself stays a command.
    m = re.match(r"(\s*(@\w+(\s+\w+)?)?)(.*)", rest, re.S)
    return head + sep + m.group(1) + escape(m.group(4))


def main(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    out = list(lines)
    group = None
    results = []
    first_comment = True
    i = 0
    while i < len(lines):
        line = lines[i]
        m = re.search(r"@(defgroup|addtogroup)\s+(\w+)", line)
        if m:
            group = m.group(2)
            i += 1
            continue

        if line.startswith("#if defined(_WIN32)"):
            # The export macro, KORVO_API: how the names are exported, not part of the interface.
            end = i
            while not lines[end].startswith("#endif"):
                end += 1
            out[i] = "/** @cond */ " + out[i]
            out[end] = out[end] + " /** @endcond */"
            i = end + 1
            continue

        if line.startswith("#define KORVO_RESULT_CODES("):
            j = i + 1
            while RESULT_ROW.match(lines[j]):
                results.append(RESULT_ROW.match(lines[j]).groups())
                j += 1
            i = j
            continue

        if line.startswith("enum KORVO_RESULT {") and results:
            end = i
            while not lines[end].startswith("};"):
                end += 1
            rows = " ".join('%s = %s, /**< %s */' % (name, value, escape(text)) for name, value, text in results)
            out[i] = ("/** The result codes as a C enumeration (C++: constants of the same names, uint32_t). */ "
                      "enum KORVO_RESULT { " + rows)
            for n in range(i + 1, end):
                out[n] = ""
            i = end + 1
            continue

        if line.lstrip().startswith("/*") and not line.lstrip().startswith("/**"):
            start = i
            end = comment_end(lines, i)
            indent = line.startswith(" ")
            if first_comment:
                first_comment = False
                text = comment_text(lines, start, end)
                out[start] = "/** @file */ /** @mainpage KORVO C API"
                for n in range(start + 1, end + 1):
                    out[n] = escape_comment_line(lines[n]) if n != end else " */"
                i = end + 1
                continue
            following = lines[end + 1] if end + 1 < len(lines) else ""
            if re.fullmatch(r"\s*/\* --- .* --- \*/\s*", line) or indent:
                i = end + 1      # a section marker, or a comment inside a declaration's body
                continue
            if DECLARATION.match(following):
                # The comment documents the run of declarations below it.
                as_doc_comment(out, start, end)
                text = escape(comment_text(lines, start, end))
                n = end + 1
                first = True
                while n < len(lines) and lines[n].strip() and not lines[n].lstrip().startswith("/*"):
                    if DECLARATION.match(lines[n]) and not first:
                        out[n] = "/** " + text + " */ " + out[n]
                    if DECLARATION.match(lines[n]):
                        first = False
                    n += 1
                i = end + 1
                continue
            if RULE.match(line.rstrip()) and group:
                # The group's description: the group is closed, described and opened again on
                # the banner's own lines (Doxygen does not add a group to itself).
                as_doc_comment(out, start, end, "@addtogroup " + group)
                out[start] = "/** @} */ " + out[start]
                out[end] = out[end].replace("*/", "@{ */")
                if group == "results" and results and "Results every board operation" in comment_text(lines, start, end):
                    table = ["<table><tr><th>Code</th><th>Name</th><th>Meaning</th></tr>"]
                    table += ["<tr><td>%s</td><td>%s</td><td>%s</td></tr>" % (v, n, escape(t)) for n, v, t in results]
                    table.append("</table>")
                    out[end] = out[end].replace("*/", "".join(table) + " */")
            i = end + 1
            continue

        # A declaration's own comment after it on its line (struct fields, constants).
        cur = out[i]
        m = re.search(r"/\*(?!\*)", cur)
        if m and cur[:m.start()].strip() and not re.match(r"\s*#\s*(if|ifdef|ifndef|else|elif|endif)\b", cur):
            out[i] = cur[:m.start()] + "/**<" + escape(cur[m.end():])
            end = comment_end(lines, i) if "*/" not in cur[m.end():] else i
            for n in range(i + 1, end + 1):
                out[n] = escape(lines[n])
            i = end + 1
            continue
        i += 1

    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
