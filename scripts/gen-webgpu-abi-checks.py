#!/usr/bin/env python3
"""Writes src/gpu/webgpu_abi_checks.h: compile-time checks that webgpu_decl.h matches the ABI
of the Dawn build we link.

The npm package ships Dawn without a header, so webgpu_decl.h is written by hand, and a wrong
offset or enum value there would only show up as a misbehaving GPU call. This script reads the
C header Dawn generates for itself at the revision package.json pins (config.dawnRevision),
measures every struct, enum value and constant we declare with the host C compiler, reads the
type of every alias, callback and function we declare, and writes it all down as static_asserts
with literal figures, so that the build needs no Dawn header.

Getting Dawn's header for the pinned revision (python3 with jinja2):
    git -C DAWN_CHECKOUT archive REV generator src/dawn/dawn.json src/dawn/dawn_wire.json \\
        src/dawn/dawn_kotlin.json | tar -x -C /tmp/dawn
    cd /tmp/dawn && python3 generator/dawn_json_generator.py \\
        --template-dir generator/templates --root-dir . --output-dir gen \\
        --dawn-json src/dawn/dawn.json --wire-json src/dawn/dawn_wire.json \\
        --kotlin-json src/dawn/dawn_kotlin.json --targets headers
which writes gen/include/dawn/webgpu.h, the header the library itself is compiled against.
(The "webgpu_headers" target drops Dawn's own additions; we follow the library.)

Usage:
    scripts/gen-webgpu-abi-checks.py DAWN_WEBGPU_H     regenerate the checks
    scripts/gen-webgpu-abi-checks.py --check-coverage  only confirm the checked-in checks cover
                                                       every declaration (needs no Dawn header)

Fails, writing nothing, when we declare something Dawn's header lacks (a struct, a field, an
enum value, a function) or a struct whose fields differ from Dawn's. Writes the checks and then
fails when a figure disagrees, so the compiler's message names the wrong declaration.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DEFAULT_DECL = ROOT / "src/gpu/webgpu_decl.h"
DEFAULT_OUT = ROOT / "src/gpu/webgpu_abi_checks.h"


class Failure(Exception):
    pass


@dataclass
class Struct:
    name: str
    fields: list  # [(type, name)]


@dataclass
class Enum:
    name: str
    values: list  # [name]


@dataclass
class Function:
    name: str
    ret: str
    params: list  # [type]


@dataclass
class Api:
    """What one header declares, in declaration order."""

    aliases: dict = field(default_factory=dict)  # name -> aliased type
    callbacks: dict = field(default_factory=dict)  # name -> Function
    constants: list = field(default_factory=list)  # names
    enums: dict = field(default_factory=dict)
    structs: dict = field(default_factory=dict)
    opaque_structs: list = field(default_factory=list)  # declared, never defined
    functions: dict = field(default_factory=dict)


# ---- Type text ----


def normalize_type(text):
    """One spelling per type, valid C++ against either header: `WGPUX const *` -> `const WGPUX*`."""
    text = text.replace("WGPU_NULLABLE", "")
    text = re.sub(r"\bstruct\s+", "", text)
    text = " ".join(text.split())
    text = re.sub(r"\s*\*", "*", text)
    text = re.sub(r"^(\w+) const\*", r"const \1*", text)
    return text


def split_declarator(text):
    """`const WGPUX* name` -> (`const WGPUX*`, `name`)."""
    m = re.fullmatch(r"(.*?[\w*&])\s*\b(\w+)", " ".join(text.split()))
    if not m:
        raise Failure(f"cannot read a type and a name from '{text}'")
    return normalize_type(m.group(1)), m.group(2)


def param_types(text):
    text = text.strip()
    if text in ("", "void"):
        return []
    return [split_declarator(p)[0] for p in text.split(",")]


def pointer_type(fn):
    return f"{fn.ret} (*)({', '.join(fn.params)})"


# ---- Our declarations ----


def braced_bodies(text, head):
    """(name, body) for every `head NAME ... {body}` at any depth of text; braces may nest."""
    for m in re.finditer(head, text):
        depth, i = 0, m.end() - 1
        assert text[i] == "{"
        for j in range(i, len(text)):
            depth += {"{": 1, "}": -1}.get(text[j], 0)
            if depth == 0:
                yield m.group(1), text[i + 1 : j]
                break


def function(name, ret, params):
    return Function(name, normalize_type(ret), param_types(params))


def read_decl(path):
    text = re.sub(r"//[^\n]*", "", Path(path).read_text())
    api = Api()
    for m in re.finditer(r"\busing\s+(WGPU\w+)\s*=\s*([^;]+);", text):
        name, target = m.group(1), " ".join(m.group(2).split())
        cb = re.fullmatch(r"(.+?)\s*\(\*\)\s*\((.*)\)", target)
        if cb:
            api.callbacks[name] = function(name, cb.group(1), cb.group(2))
        else:
            api.aliases[name] = normalize_type(target)
    for m in re.finditer(r"\binline\s+constexpr\s+\w+\s+(WGPU\w+)\s*=", text):
        api.constants.append(m.group(1))
    for name, body in braced_bodies(text, r"\benum\s+(WGPU\w+)\s*:\s*\w+\s*\{"):
        values = [v.split("=")[0].strip() for v in body.split(",") if v.strip()]
        api.enums[name] = Enum(name, values)
    for name, body in braced_bodies(text, r"\bstruct\s+(WGPU\w+)\s*\{"):
        fields = []
        for stmt in body.split(";"):
            stmt = stmt.strip()
            if not stmt:
                continue
            # Drop the default member initialiser, `= x` or `{x}`.
            cut = min(i for i in (stmt.find("="), stmt.find("{"), len(stmt)) if i >= 0)
            fields.append(split_declarator(stmt[:cut]))
        api.structs[name] = Struct(name, fields)
    for m in re.finditer(r"^struct\s+(WGPU\w+)\s*;", text, re.M):
        api.opaque_structs.append(m.group(1))
    extern = re.search(r'extern\s+"C"\s*\{(.*)\}', text, re.S)
    for stmt in extern.group(1).split(";") if extern else []:
        stmt = " ".join(stmt.split())
        if not stmt:
            continue
        m = re.fullmatch(r"(.+?)\s*\b(wgpu\w+)\s*\((.*)\)", stmt)
        if not m:
            raise Failure(f"webgpu_decl.h: cannot read the function declaration '{stmt}'")
        api.functions[m.group(2)] = function(m.group(2), m.group(1), m.group(3))
    return api


# ---- Dawn's header ----

# Dawn's generator writes one declaration a line (struct and enum bodies aside), always spelt
# the same way.
DAWN_ALIAS = re.compile(r"^typedef ([^;()\n]*?)\s*\b(WGPU\w+)(?: WGPU_OBJECT_ATTRIBUTE)?;$", re.M)
DAWN_CALLBACK = re.compile(
    r"^typedef (.+?) \(\*(WGPU\w+)\)\((.*)\) WGPU_FUNCTION_ATTRIBUTE;$", re.M
)
DAWN_CONSTANT = re.compile(r"^(?:#define|static const \w+) (WGPU\w+) ", re.M)
DAWN_ENUM = re.compile(r"^typedef enum (WGPU\w+) \{(.*?)\} \1 WGPU_ENUM_ATTRIBUTE;", re.M | re.S)
DAWN_STRUCT = re.compile(
    r"^typedef struct (WGPU\w+) \{(.*?)\} \1 WGPU_STRUCTURE_ATTRIBUTE;", re.M | re.S
)
DAWN_FUNCTION = re.compile(
    r"^WGPU_EXPORT (.+?) (wgpu\w+)\((.*)\) WGPU_FUNCTION_ATTRIBUTE;$", re.M
)


def read_dawn(path):
    text = Path(path).read_text()
    api = Api()
    for m in DAWN_ALIAS.finditer(text):
        api.aliases[m.group(2)] = normalize_type(m.group(1))
    for m in DAWN_CALLBACK.finditer(text):
        api.callbacks[m.group(2)] = function(m.group(2), m.group(1), m.group(3))
    api.constants = [m.group(1) for m in DAWN_CONSTANT.finditer(text)]
    for m in DAWN_ENUM.finditer(text):
        values = [v.split("=")[0].strip() for v in m.group(2).split(",") if v.strip()]
        api.enums[m.group(1)] = Enum(m.group(1), values)
    for m in DAWN_STRUCT.finditer(text):
        fields = [split_declarator(f) for f in m.group(2).split(";") if f.strip()]
        api.structs[m.group(1)] = Struct(m.group(1), fields)
    for m in DAWN_FUNCTION.finditer(text):
        api.functions[m.group(2)] = function(m.group(2), m.group(1), m.group(3))
    if not api.structs or not api.functions:
        raise Failure(f"{path} does not look like Dawn's generated webgpu.h")
    return api


def compare_names(ours, dawn):
    """Everything we declare must exist in Dawn's header, and each struct with Dawn's fields."""
    problems = []

    def missing(kind, names, known):
        problems.extend(f"{kind} {n} is not in Dawn's header" for n in names if n not in known)

    missing("type", ours.aliases, dawn.aliases)
    missing("callback type", ours.callbacks, dawn.callbacks)
    missing("constant", ours.constants, dawn.constants)
    missing("enum", ours.enums, dawn.enums)
    missing("struct", list(ours.structs) + ours.opaque_structs, dawn.structs)
    missing("function", ours.functions, dawn.functions)
    for name, enum in ours.enums.items():
        if name in dawn.enums:
            missing(f"enum {name}: value", enum.values, dawn.enums[name].values)
    for name, struct in ours.structs.items():
        if name not in dawn.structs:
            continue
        our_names = [f for _, f in struct.fields]
        dawn_names = [f for _, f in dawn.structs[name].fields]
        for f in our_names:
            if f not in dawn_names:
                problems.append(f"struct {name}: field {f} is not in Dawn's struct")
        if our_names != dawn_names:
            problems.append(f"struct {name}: we declare fields {our_names}, Dawn has {dawn_names}")
    if problems:
        raise Failure("webgpu_decl.h does not match Dawn's header:\n  " + "\n  ".join(problems))


# ---- Figures ----


def run(cmd, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, **kwargs)


def measure(ours, dawn_header, workdir):
    """Sizes, alignments, offsets and values, from a C program compiled against Dawn's header."""
    lines = []

    def show(key, fmt, expr):
        lines.append(f'    printf("{key} %{fmt}\\n", {expr});')

    for name, struct in ours.structs.items():
        show(f"size {name}", "zu", f"sizeof({name})")
        show(f"align {name}", "zu", f"_Alignof({name})")
        for _, f in struct.fields:
            show(f"offset {name}.{f}", "zu", f"offsetof({name}, {f})")
    for name, enum in ours.enums.items():
        show(f"size {name}", "zu", f"sizeof({name})")
        for v in enum.values:
            show(f"value {v}", "llx", f"(unsigned long long){v}")
    for c in ours.constants:
        show(f"size {c}", "zu", f"sizeof({c})")
        show(f"value {c}", "llx", f"(unsigned long long){c}")
    source = workdir / "measure.c"
    source.write_text(
        "#include <stddef.h>\n#include <stdio.h>\n"
        f'#include "{Path(dawn_header).resolve()}"\n\n'
        "int main(void) {\n" + "\n".join(lines) + "\n    return 0;\n}\n"
    )
    program = workdir / "measure"
    cc = os.environ.get("CC", "cc")
    built = run([cc, "-std=c11", "-Wall", "-Werror", "-o", str(program), str(source)])
    if built.returncode != 0:
        raise Failure(f"measuring Dawn's header failed:\n{built.stderr}")
    out = run([str(program)], check=True).stdout
    figures = {}
    for line in out.splitlines():
        kind, key, value = line.split()
        figures[(kind, key)] = int(value, 16) if kind == "value" else int(value)
    return figures


# ---- Output ----


def render(ours, dawn, figures, revision, date):
    out = []
    emit = out.append

    def section(title):
        emit("")
        emit(f"// ---- {title} ----")
        emit("")

    emit(
        f"""\
// Generated by scripts/gen-webgpu-abi-checks.py from the C header Dawn generates for itself
// at revision {revision} ({date}), the build package.json pins. Do not edit: change
// webgpu_decl.h, then regenerate (the script says how to get Dawn's header).
//
// Checks that webgpu_decl.h matches the library's ABI: size, alignment and field offsets of
// every struct it declares, the value of every enum value and constant, and the exact type of
// every alias, callback, struct field and function. The figures are literals measured from
// Dawn's header, so the build needs no Dawn header. They hold for both targets, x86-64 Linux
// and arm64 macOS: both are LP64 and lay these types out the same way.
//
// Included at the end of webgpu_decl.h; compile-time only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>"""
    )

    section("Types and handles")
    for name in ours.aliases:
        emit(f"static_assert(std::is_same_v<{name}, {dawn.aliases[name]}>);")

    section("Constants and bit flags")
    for c in ours.constants:
        emit(f"static_assert(sizeof({c}) == {figures[('size', c)]});")
        emit(f"static_assert({c} == 0x{figures[('value', c)]:X});")

    section("Enumerations")
    for name, enum in ours.enums.items():
        emit(f"static_assert(sizeof({name}) == {figures[('size', name)]});")
        for v in enum.values:
            emit(f"static_assert({v} == 0x{figures[('value', v)]:08X});")
        emit("")

    section("Callbacks")
    for name in ours.callbacks:
        emit(f"static_assert(std::is_same_v<{name}, {pointer_type(dawn.callbacks[name])}>);")

    section("Structures")
    for name, struct in ours.structs.items():
        emit(f"static_assert(sizeof({name}) == {figures[('size', name)]});")
        emit(f"static_assert(alignof({name}) == {figures[('align', name)]});")
        for (_, f), (dawn_type, _) in zip(struct.fields, dawn.structs[name].fields):
            offset = figures[("offset", f"{name}.{f}")]
            emit(f"static_assert(offsetof({name}, {f}) == {offset});")
            emit(f"static_assert(std::is_same_v<decltype({name}::{f}), {dawn_type}>);")
        emit("")

    section("Functions")
    for name in ours.functions:
        expected = pointer_type(dawn.functions[name])
        emit(f"static_assert(std::is_same_v<decltype(&{name}), {expected}>);")

    text = "\n".join(out)
    text = re.sub(r"\n{3,}", "\n\n", text).rstrip("\n") + "\n"
    return text


def clang_format(text):
    tool = shutil.which("clang-format")
    if not tool:
        raise Failure("clang-format is needed to write the checks in the repository's style")
    # A name inside the repository makes clang-format use its .clang-format, wherever the
    # output goes.
    done = run([tool, f"--assume-filename={DEFAULT_OUT}"], input=text)
    if done.returncode != 0:
        raise Failure(f"clang-format failed:\n{done.stderr}")
    return done.stdout


def compile_cxx(source, workdir, include_dirs=()):
    tu = workdir / "check.cpp"
    tu.write_text(source)
    cxx = os.environ.get("CXX", "c++")
    cmd = [cxx, "-std=c++20", "-Wall", "-Wextra", "-fsyntax-only"]
    cmd += [f"-I{d}" for d in include_dirs] + [str(tu)]
    return run(cmd)


def pinned_revision():
    config = json.loads((ROOT / "package.json").read_text()).get("config", {})
    revision, date = config.get("dawnRevision"), config.get("dawnDate")
    if not revision or not re.fullmatch(r"[0-9a-f]{40}", revision) or not date:
        raise Failure("package.json needs config.dawnRevision (40 hex digits) and config.dawnDate")
    return revision, date


def generate(args):
    revision, date = pinned_revision()
    ours = read_decl(args.decl)
    dawn = read_dawn(args.dawn_header)
    compare_names(ours, dawn)
    with tempfile.TemporaryDirectory() as tmp:
        workdir = Path(tmp)
        figures = measure(ours, args.dawn_header, workdir)
        text = clang_format(render(ours, dawn, figures, revision, date))

        # The checks must hold for Dawn's own header; if not, this script misread it.
        candidate = workdir / "webgpu_abi_checks.h"
        candidate.write_text(text)
        against_dawn = compile_cxx(
            f'#include "{Path(args.dawn_header).resolve()}"\n#include "{candidate}"\n', workdir
        )
        if against_dawn.returncode != 0 or against_dawn.stderr:
            raise Failure(f"the checks do not hold for Dawn's own header:\n{against_dawn.stderr}")

        Path(args.out).write_text(text)
        print(f"wrote {args.out}: {count_checks(text)} checks")

        # Our declarations with the new checks, laid out as the build includes them.
        (workdir / "gpu").mkdir()
        shutil.copy(args.decl, workdir / "gpu/webgpu_decl.h")
        (workdir / "gpu/webgpu_abi_checks.h").write_text(text)
        against_ours = compile_cxx(
            '#include "gpu/webgpu_decl.h"\n#include "gpu/webgpu_abi_checks.h"\n',
            workdir,
            [workdir],
        )
        if against_ours.returncode != 0:
            raise Failure(f"webgpu_decl.h disagrees with Dawn's header:\n{against_ours.stderr}")


def count_checks(text):
    return text.count("static_assert(")


def check_coverage(args):
    """Every declaration in webgpu_decl.h has its checks in the checked-in file."""
    ours = read_decl(args.decl)
    checks = " ".join(Path(args.out).read_text().split())
    wanted = []
    wanted += [f"std::is_same_v<{n}, " for n in list(ours.aliases) + list(ours.callbacks)]
    wanted += [f"static_assert({c} == " for c in ours.constants]
    for name, enum in ours.enums.items():
        wanted.append(f"static_assert(sizeof({name}) == ")
        wanted += [f"static_assert({v} == " for v in enum.values]
    for name, struct in ours.structs.items():
        wanted += [f"static_assert(sizeof({name}) == ", f"static_assert(alignof({name}) == "]
        wanted += [f"static_assert(offsetof({name}, {f}) == " for _, f in struct.fields]
        wanted += [f"decltype({name}::{f})" for _, f in struct.fields]
    wanted += [f"decltype(&{n})" for n in ours.functions]
    absent = [w for w in wanted if w not in checks]
    if absent:
        raise Failure(
            f"{args.out} misses checks for declarations in {args.decl}; regenerate it:\n  "
            + "\n  ".join(absent)
        )
    print(f"{args.out} covers every declaration in {args.decl}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dawn_header", nargs="?", help="Dawn's generated webgpu.h")
    parser.add_argument("--decl", default=str(DEFAULT_DECL), help="our declarations")
    parser.add_argument("--out", default=str(DEFAULT_OUT), help="the checks to write")
    parser.add_argument("--check-coverage", action="store_true",
                        help="only confirm the checks cover every declaration")
    args = parser.parse_args()
    try:
        if args.check_coverage:
            check_coverage(args)
        elif args.dawn_header:
            generate(args)
        else:
            parser.error("give Dawn's generated webgpu.h, or --check-coverage")
    except Failure as e:
        print(f"gen-webgpu-abi-checks: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
