"""Definitions of a Cython include read as plain Python, for the benchmarks that time a compiled module against
its own source run by the interpreter.

    source = plain_definitions(text, ["_impl_TWStockQuote_recover_tick"])
    exec(compile(source, "static_plain.py", "exec"), namespace)     # namespace: the compiled module's names

Only the top-level definitions named, and the functions and values of the same source that they use (and so on),
are read: whatever else the file holds (a ctypedef, a struct, an extern block, the next construct Cython gains)
is never looked at.  Each definition read is made plain: a C function header becomes a def with untyped
parameters, a typed declaration a plain assignment (or nothing), a cast is dropped.  A definition read that is
still not Python raises ValueError naming it, so that a plain run never falls back on the compiled function of
the same name unnoticed.
"""
import keyword
import re

_IDENT = re.compile(r"[A-Za-z_]\w*")
# def/cdef/cpdef, qualifiers, then the words before the first "(": a function header unless an "=" comes first
_FUNCTION = re.compile(r"^\s*(?:cpdef|cdef|def)\s+(?:(?:inline|public|api)\s+)*(?P<head>[^=(]*?)\(")
_CAST = re.compile(r"(?<=[\s(\[{,=:+\-*/%])<[A-Za-z_][\w.]*\??\s*\**>(?=\s*[\w(\[{\"'])")
# top-level statements that define nothing plain Python has a form of, or that the compiled module holds
_NO_NAMES = ("ctypedef ", "cdef class ", "cdef struct ", "cdef union ", "cdef enum", "cdef extern ",
             "cdef packed ", "cdef cppclass ", "cimport ", "from ", "import ", "include ", "DEF ", "IF ")


def _scan(text, depth=0, quote=None):
    """The code characters of one line as (index, character, bracket depth after it), strings and the comment
    left out; and the depth and the open triple quote at its end.  `depth` and `quote`: those at its start."""
    found, i = [], 0
    while i < len(text):
        ch = text[i]
        if quote is not None:
            if ch == "\\":
                i += 2
            elif text.startswith(quote, i):
                i += len(quote)
                quote = None
            else:
                i += 1
            continue
        if ch == "#":
            break
        if ch in "'\"":
            quote = text[i:i + 3] if text[i:i + 3] in ("'''", '"""') else ch
            i += len(quote)
            continue
        depth += (ch in "([{") - (ch in ")]}")
        found.append((i, ch, depth))
        i += 1
    return found, depth, quote if quote is not None and len(quote) == 3 else None


def _split_top(text, sep):
    """`text` cut at each `sep` that stands outside brackets and strings."""
    parts, start = [], 0
    for i, ch, depth in _scan(text)[0]:
        if ch == sep and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    return parts + [text[start:]]


def _header_colon(text):
    """The index of the colon that ends the function header `text`, or None while it is not complete."""
    found, depth, quote = _scan(text)
    closed = False
    for i, ch, level in found:
        if ch == ")" and level == 0:
            closed = True
        elif ch == ":" and level == 0 and closed:
            return i
    return None


def top_level_blocks(source):
    """The top-level statements of `source` as lists of lines (the comments and blank lines after a statement,
    and the decorators before a def, go with it)."""
    blocks, pending, depth, quote = [], [], 0, None
    for line in source.split("\n"):
        if depth == 0 and quote is None and line[:1] not in ("", " ", "\t", "#", ")", "]", "}"):
            if pending and not pending[-1].startswith("@"):
                blocks.append(pending)
                pending = []
            pending.append(line)
        elif pending:
            pending.append(line)
        _, depth, quote = _scan(line, depth, quote)
    if pending:
        blocks.append(pending)
    return blocks


def _plain_parameter(text):
    left, eq, default = text.partition("=")
    left = re.sub(r"\s+(?:not|or)\s+None\s*$", "", left.split(":")[0].strip())
    words = left.split()
    if not words:
        return None
    name = words[-1].lstrip("*") if len(words) > 1 else words[-1]      # a C pointer's star, not *args
    return name + ("=" + default.strip() if eq else "")


def _plain_header(text):
    """A function header (its lines joined) as a def line, with what follows its colon."""
    indent = text[:len(text) - len(text.lstrip())]
    head = _FUNCTION.match(text)
    name = _IDENT.findall(head.group("head"))
    if not name:
        raise ValueError("no function name in: " + text.strip())
    opening = head.end() - 1
    closing = next(opening + i for i, ch, depth in _scan(text[opening:])[0] if ch == ")" and depth == 0)
    params = [p for p in map(_plain_parameter, _split_top(text[opening + 1:closing], ",")) if p]
    return "%sdef %s(%s):%s" % (indent, name[-1], ", ".join(params), text[_header_colon(text) + 1:])


def _plain_declaration(line):
    """A typed declaration `cdef TYPE a, b = value` as plain assignments (or pass)."""
    indent = line[:len(line) - len(line.lstrip())]
    statements = []
    for k, piece in enumerate(_split_top(line.strip()[len("cdef"):].strip(), ",")):
        target, eq, value = piece.partition("=")
        name = target.split()[-1] if k == 0 else target.strip()
        if eq:
            statements.append("%s = %s" % (name.lstrip("*"), value.strip()))
    return indent + ("; ".join(statements) if statements else "pass")


def _plain_block(lines):
    out, i = [], 0
    while i < len(lines):
        line, stripped = lines[i], lines[i].strip()
        i += 1
        if stripped.startswith("@cython."):
            continue
        if _FUNCTION.match(line):
            while _header_colon(line) is None and i < len(lines):      # a header over several lines
                line, i = line.rstrip() + " " + lines[i].strip(), i + 1
            out.append(_plain_header(line))
        elif stripped.startswith("cdef "):
            out.append(_CAST.sub("", _plain_declaration(line)))
        else:
            out.append(_CAST.sub("", line))
    return "\n".join(out)


def _defined_names(lines):
    """The names a top-level statement defines (none for what plain Python has no form of)."""
    first = next(line for line in lines if not line.startswith("@"))
    word = _IDENT.match(first)
    if first.startswith(_NO_NAMES) or word is None:
        return []
    head = _FUNCTION.match(first)
    if head:
        return _IDENT.findall(head.group("head"))[-1:]
    if first.startswith("class "):
        return _IDENT.findall(first)[1:2]
    if first.startswith("cdef "):
        pieces = _split_top(first[len("cdef"):].strip(), ",")
        return [pieces[0].partition("=")[0].split()[-1].lstrip("*")] + [
            p.partition("=")[0].strip().lstrip("*") for p in pieces[1:]]
    if keyword.iskeyword(word.group()):
        return []
    target = _split_top(first, "=")
    return _IDENT.findall(target[0]) if len(target) > 1 else []


def defined_names(source):
    """Every name that the top-level statements of `source` define."""
    return [name for lines in top_level_blocks(source) for name in _defined_names(lines)]


def plain_definitions(source, names):
    """Plain Python of the top-level definitions of `source` that define `names`, and of those of the same
    source that they use, in the order of the source."""
    blocks = top_level_blocks(source)
    defines = {}
    for index, lines in enumerate(blocks):
        for name in _defined_names(lines):
            defines.setdefault(name, []).append(index)
    missing = [name for name in names if name not in defines]
    if missing:
        raise ValueError("the source defines none of: " + ", ".join(missing))
    plain, todo = {}, list(names)
    while todo:
        for index in defines.get(todo.pop(), ()):
            if index in plain:
                continue
            text = plain[index] = _plain_block(blocks[index])
            try:
                compile(text, "plain", "exec")
            except SyntaxError as e:
                raise ValueError("%s is not plain Python once read: %s" % (blocks[index][0].strip(), e)) from None
            todo.extend(n for n in set(_IDENT.findall(text)) if n in defines)
    return "\n\n".join(plain[i] for i in sorted(plain)) + "\n"
