#!/usr/bin/env python3
"""Writes the C++ declarations of the WebView2 COM interfaces the host uses,
read from the interop metadata of Microsoft.Web.WebView2.Core.dll.

The assembly's Raw interfaces are embedded ("NoPIA") interop types: members
the .NET control never calls are missing, "_VtblGap<n>_<count>" methods stand
for runs of skipped slots, and an interface may lack trailing methods. So an
interface is written only when its end is proven:

  - a class in the assembly implements it (a class must implement every
    member, so the compiler embedded all of them), or
  - a derived interface's leading gap, which covers every slot of its bases,
    is exactly as wide as this interface's slots end.

Anything else is refused: non-zero exit, the interface named. An interface
listed as "call-only" is one the program only calls: its declared slots are
exact whatever follows them, so it is written with that warning instead, and
is never a base of another declaration.

Metadata facts relied on (checked, refused otherwise): every interface is
ComImport and IUnknown-based with a Guid; a derived interface lists only its
own members after one leading gap; no method is PreserveSig, so each returns
HRESULT and a managed return value becomes a trailing out-pointer.
"""

import argparse
import re
import struct
import sys

import dnfile

RAW = "Microsoft.Web.WebView2.Core.Raw"
GUID_ATTR = "GuidAttribute"
INTERFACE_TYPE_ATTR = "InterfaceTypeAttribute"
IUNKNOWN_SLOTS = 3  # QueryInterface, AddRef, Release


class Refused(Exception):
    pass


# ECMA-335 II.23.1.16 element types, and the C++ types of the plain ones.
ELEMENT_TYPES = {
    0x02: "BOOLEAN", 0x04: "INT8", 0x05: "UINT8", 0x06: "INT16", 0x07: "UINT16",
    0x08: "INT32", 0x09: "UINT32", 0x0A: "INT64", 0x0B: "UINT64", 0x0C: "FLOAT",
    0x0D: "DOUBLE", 0x18: "INT_PTR", 0x19: "UINT_PTR",
}
E_VOID, E_STRING, E_PTR, E_BYREF, E_VALUETYPE, E_CLASS = 0x01, 0x0E, 0x0F, 0x10, 0x11, 0x12
E_OBJECT, E_CMOD_REQD, E_CMOD_OPT = 0x1C, 0x1F, 0x20
NATIVE_LPWSTR, NATIVE_IUNKNOWN, NATIVE_INTERFACE = 0x15, 0x19, 0x1C
# Interfaces of the .NET framework that stand for Windows' own.
SYSTEM_INTERFACES = {"IStream": "::IStream"}


def compressed(blob, pos):
    b = blob[pos]
    if b & 0x80 == 0:
        return b, pos + 1
    if b & 0xC0 == 0x80:
        return ((b & 0x3F) << 8) | blob[pos + 1], pos + 2
    return ((b & 0x1F) << 24) | (blob[pos + 1] << 16) | (blob[pos + 2] << 8) | blob[pos + 3], pos + 4


def ser_string(blob, pos):
    n, pos = compressed(blob, pos)
    return blob[pos:pos + n].decode("utf-8"), pos + n


class Assembly:
    def __init__(self, path):
        self.pe = dnfile.dnPE(path)
        md = self.pe.net.mdtables
        self.md = md
        self.typedefs = {}  # name -> (row index, row) for the Raw namespace
        for i, row in enumerate(md.TypeDef.rows, start=1):
            if str(row.TypeNamespace) == RAW:
                self.typedefs[str(row.TypeName)] = (i, row)
        self.derived = {}  # base name -> names of Raw interfaces extending it
        self.implemented = {}  # interface name -> implementing class names
        for impl in md.InterfaceImpl.rows:
            cls = impl.Class.row
            target = self.type_name(impl.Interface)
            if target is None:
                continue
            if cls.Flags.tdInterface:
                self.derived.setdefault(target, []).append(str(cls.TypeName))
            else:
                self.implemented.setdefault(target, []).append(
                    f"{cls.TypeNamespace}.{cls.TypeName}")
        self.bases = {}
        for impl in md.InterfaceImpl.rows:
            cls = impl.Class.row
            if cls.Flags.tdInterface and str(cls.TypeNamespace) == RAW:
                self.bases.setdefault(str(cls.TypeName), []).append(self.type_name(impl.Interface))
        self.attributes = {}  # (table, row index) -> [(attribute name, blob)]
        for ca in md.CustomAttribute.rows:
            ctor = ca.Type.row
            if ca.Type.table.name != "MemberRef":
                continue
            parent = ctor.Class.row
            if ctor.Class.table.name != "TypeRef":
                continue
            key = (ca.Parent.table.name, ca.Parent.row_index)
            self.attributes.setdefault(key, []).append((str(parent.TypeName), ca.Value.value))
        self.marshal = {}  # (table, row index) -> native type blob
        for fm in md.FieldMarshal.rows:
            self.marshal[(fm.Parent.table.name, fm.Parent.row_index)] = fm.NativeType.value
        self.constants = {}
        for c in md.Constant.rows:
            self.constants[(c.Parent.table.name, c.Parent.row_index)] = c

    def type_name(self, coded):
        """Raw name of a TypeDef or TypeRef, or None for anything else."""
        table = coded.table.name if coded.table is not None else None
        row = coded.row
        if table == "TypeDef" and str(row.TypeNamespace) == RAW:
            return str(row.TypeName)
        if table == "TypeRef":
            ns = str(row.TypeNamespace)
            if ns == RAW:
                return str(row.TypeName)
            return f"{ns}.{row.TypeName}"
        return None

    def typedef_or_ref(self, token):
        tag, index = token & 3, token >> 2
        table = {0: self.md.TypeDef, 1: self.md.TypeRef}.get(tag)
        if table is None:
            raise Refused("generic or array type in a signature")
        row = table.get_with_row_index(index)
        ns, name = str(row.TypeNamespace), str(row.TypeName)
        return ns, name

    def guid(self, name):
        index, _ = self.typedefs[name]
        for attr, blob in self.attributes.get(("TypeDef", index), []):
            if attr == GUID_ATTR:
                text, _ = ser_string(blob, 2)
                return text
        raise Refused(f"{name}: no Guid attribute")

    def interface_type(self, name):
        index, _ = self.typedefs[name]
        for attr, blob in self.attributes.get(("TypeDef", index), []):
            if attr == INTERFACE_TYPE_ATTR:
                # Either the enum (int32) or the short form.
                return struct.unpack_from("<h" if len(blob) == 6 else "<i", blob, 2)[0]
        return None


class Method:
    def __init__(self, name, params, gap=0, pinvoke=False, result="HRESULT"):
        self.name, self.params, self.gap = name, params, gap
        self.result = result


class Interface:
    """One Raw interface: its methods with the gaps expanded, from slot 3 on."""

    def __init__(self, asm, name):
        if name not in asm.typedefs:
            raise Refused(f"{name}: not an interface of {RAW}")
        index, row = asm.typedefs[name]
        if not row.Flags.tdInterface:
            raise Refused(f"{name}: not an interface")
        if not row.Flags.tdImport:
            raise Refused(f"{name}: not a COM import")
        if asm.interface_type(name) != 1:
            raise Refused(f"{name}: not IUnknown-based")
        self.asm, self.name, self.guid = asm, name, asm.guid(name)
        bases = asm.bases.get(name, [])
        if len(bases) > 1:
            raise Refused(f"{name}: more than one base interface")
        self.base = bases[0] if bases else None
        self.entries = []  # Method, or an int for a gap of that many slots
        for mi in row.MethodList:
            method = mi.row
            mname = str(method.Name)
            if mname.startswith("_VtblGap"):
                self.entries.append(int(mname.rsplit("_", 1)[1]))
                continue
            if method.ImplFlags.miPreserveSig:
                raise Refused(f"{name}.{mname}: PreserveSig is not expected")
            self.entries.append((mname, method, mi.row_index))
        if self.base is not None and self.entries and not isinstance(self.entries[0], int):
            raise Refused(f"{name}: derived interface without a leading gap")

    def leading_gap(self):
        return self.entries[0] if self.entries and isinstance(self.entries[0], int) else 0

    def extent(self):
        """Slots after IUnknown that this interface's declaration covers."""
        return sum(e if isinstance(e, int) else 1 for e in self.entries)

    def completeness(self):
        """The reason this interface is known complete, or None."""
        implemented = self.asm.implemented.get(self.name)
        if implemented:
            if any(isinstance(e, int) for e in self.entries[1 if self.base else 0:]):
                return None
            return f"implemented by {implemented[0]}"
        for d in sorted(self.asm.derived.get(self.name, [])):
            derived = Interface(self.asm, d)
            if derived.leading_gap() == self.extent():
                return f"{d} starts at slot {IUNKNOWN_SLOTS + self.extent()}"
        return None


class Signature:
    """A method signature blob read into C++ parameter types."""

    def __init__(self, asm, blob, param_rows, unicode_default=False):
        self.asm, self.blob, self.pos = asm, blob, 0
        self.unicode_default = unicode_default
        self.conv = blob[0]
        self.pos = 1
        count, self.pos = compressed(blob, self.pos)
        self.marshal = {}
        self.names = {}
        for p in param_rows:
            self.names[p.row.Sequence] = str(p.row.Name)
            m = asm.marshal.get(("Param", p.row_index))
            if m is not None:
                self.marshal[p.row.Sequence] = m
        self.ret = self.read_type(0)
        self.params = [self.read_type(i) for i in range(1, count + 1)]

    def read_type(self, seq):
        blob = self.blob
        while blob[self.pos] in (E_CMOD_REQD, E_CMOD_OPT):
            _, self.pos = compressed(blob, self.pos + 1)
        code = blob[self.pos]
        self.pos += 1
        if code == E_BYREF:
            inner = self.read_type(seq)
            return inner + "*"
        if code == E_PTR:
            if blob[self.pos] == E_VOID:
                self.pos += 1
                return "void*"
            return self.read_type(seq) + "*"
        if code == E_VOID:
            return "void"
        if code in ELEMENT_TYPES:
            return ELEMENT_TYPES[code]
        if code == E_STRING:
            native = self.marshal.get(seq)
            if (native and native[0] == NATIVE_LPWSTR) or (native is None and self.unicode_default):
                return "LPCWSTR"
            raise Refused("a string not marshalled as LPWStr")
        if code == E_OBJECT:
            native = self.marshal.get(seq)
            if native and native[0] in (NATIVE_IUNKNOWN, NATIVE_INTERFACE):
                return "IUnknown*"
            raise Refused("an object not marshalled as an interface")
        if code in (E_CLASS, E_VALUETYPE):
            token, self.pos = compressed(blob, self.pos)
            ns, name = self.asm.typedef_or_ref(token)
            if ns == RAW:
                self.asm.referenced.add(name)
                return name + ("*" if code == E_CLASS else "")
            if code == E_CLASS and name in SYSTEM_INTERFACES:
                return SYSTEM_INTERFACES[name] + "*"
            raise Refused(f"the type {ns}.{name}")
        raise Refused(f"element type 0x{code:02x}")


def out_of(cpp_type):
    """The C++ type of an out-pointer to a managed value (strings come back as LPWSTR)."""
    if cpp_type == "LPCWSTR":
        return "LPWSTR*"
    return cpp_type + "*"


# Parameter names that C++ or the Windows headers (objbase.h defines
# "interface") would read as something else.
RESERVED_NAMES = {"interface", "class", "default", "delete", "new", "operator", "template",
                  "this", "namespace", "register", "small", "near", "far"}


def param_name(name, taken):
    name = name if name.isidentifier() else "p"
    if name in RESERVED_NAMES:
        name += "_"
    while name in taken:
        name += "_"
    taken.add(name)
    return name


def method_params(asm, name, method, row_index):
    sig = Signature(asm, method.Signature.value, method.ParamList)
    params, taken = [], set()
    for i, t in enumerate(sig.params, start=1):
        if t.endswith("*") and t[:-1] == "LPCWSTR":
            t = "LPWSTR*"
        params.append((t, param_name(sig.names.get(i, f"p{i}"), taken)))
    if sig.ret != "void":
        params.append((out_of(sig.ret), param_name("result", taken)))
    return params


def guid_initializer(text):
    parts = text.split("-")
    d1, d2, d3 = int(parts[0], 16), int(parts[1], 16), int(parts[2], 16)
    rest = bytes.fromhex(parts[3] + parts[4])
    tail = ", ".join(f"0x{b:02x}" for b in rest)
    return f"{{0x{d1:08x}, 0x{d2:04x}, 0x{d3:04x}, {{{tail}}}}}"


def emit_enum(asm, name, out):
    index, row = asm.typedefs[name]
    lines = []
    underlying = "INT32"
    for fi in row.FieldList:
        field = fi.row
        fname = str(field.Name)
        if fname == "value__":
            code = field.Signature.value[1]
            underlying = ELEMENT_TYPES.get(code, "INT32")
            continue
        c = asm.constants.get(("Field", fi.row_index))
        if c is None:
            raise Refused(f"{name}.{fname}: no value")
        raw = c.Value.value
        value = int.from_bytes(raw, "little", signed=True)
        lines.append(f"    {fname} = {value},")
    out.append(f"enum {name} : {underlying} {{")
    out.extend(lines)
    out.append("};")


def emit_struct(asm, name, out):
    index, row = asm.typedefs[name]
    if not row.Flags.tdSequentialLayout:
        raise Refused(f"{name}: not a sequential struct")
    out.append(f"struct {name} {{")
    for fi in row.FieldList:
        field = fi.row
        if field.Flags.fdStatic:
            continue
        blob = field.Signature.value
        code = blob[1]
        if code not in ELEMENT_TYPES:
            raise Refused(f"{name}.{field.Name}: field type 0x{code:02x}")
        out.append(f"    {ELEMENT_TYPES[code]} {field.Name};")
    out.append("};")


def pinvoke_functions(asm):
    """The loader's exports, as the assembly imports them."""
    functions = []
    for im in asm.md.ImplMap.rows:
        if str(im.ImportScope.row.Name).lower() != "webview2loader.dll":
            continue
        method = im.MemberForwarded.row
        unicode = bool(im.MappingFlags.pmCharSetUnicode)
        sig = Signature(asm, method.Signature.value, method.ParamList, unicode_default=unicode)
        params, taken = [], set()
        for i, t in enumerate(sig.params, start=1):
            if t == "LPCWSTR*":
                t = "LPWSTR*"
            params.append((t, param_name(sig.names.get(i, f"p{i}"), taken)))
        ret = sig.ret
        if not method.ImplFlags.miPreserveSig:
            if ret != "void":
                params.append((out_of(ret), param_name("result", taken)))
            ret = "HRESULT"
        elif ret == "INT32":
            ret = "HRESULT"
        functions.append((str(im.ImportName), ret, params))
    return functions


def target_browser_version(asm):
    """The runtime version the assembly's own environment options ask for by
    default: the one four-part version among its string literals."""
    heap = asm.pe.net.user_strings
    data = heap.get_data_at_offset(0, heap.sizeof())
    found = {m.group().decode("utf-16-le") for m in
             re.finditer(rb"(?:[0-9]\x00)+(?:\.\x00(?:[0-9]\x00)+){3}", data)}
    if len(found) != 1:
        raise Refused(f"expected one browser version among the assembly's strings, found {sorted(found)}")
    return found.pop()


def generate(asm, requested, call_only=()):
    asm.referenced = set()
    interfaces = {}
    for name in requested:
        iface = Interface(asm, name)
        why = iface.completeness()
        if why is None and name in call_only:
            # A caller needs only the slots it calls: these are exact up to the
            # declaration's end; slots after it may exist, so nothing may
            # implement or extend this declaration.
            why = (f"not proven; slots {IUNKNOWN_SLOTS}-{IUNKNOWN_SLOTS + iface.extent() - 1} "
                   f"are exact, later ones unknown: call only, never implement or derive")
        if why is None:
            where = (f"its declaration ends at slot {IUNKNOWN_SLOTS + iface.extent()}"
                     if iface.entries else "it declares no slot at all")
            raise Refused(
                f"{name}: cannot prove the interface complete ({where}, and no implementing "
                f"class or derived interface confirms its end)")
        interfaces[name] = (iface, why)

    body, slots = [], []
    emitted = []
    for name in requested:
        iface, why = interfaces[name]
        parent = "IUnknown"
        slot = IUNKNOWN_SLOTS
        start = 0
        lead = iface.leading_gap() if iface.base else 0
        if iface.base in interfaces and iface.base in emitted and iface.base not in call_only:
            base_iface = interfaces[iface.base][0]
            if base_iface.extent() == lead:
                parent = iface.base
                slot += lead
                start = 1
        lines = [f"// {{{iface.guid}}}; complete: {why}.",
                 f"struct {name} : {parent} {{"]
        for entry in iface.entries[start:]:
            if isinstance(entry, int):
                for _ in range(entry):
                    lines.append(f"    virtual HRESULT STDMETHODCALLTYPE slot_{slot}_() = 0;")
                    slot += 1
                continue
            mname, method, row_index = entry
            try:
                params = method_params(asm, name, method, row_index)
            except Refused as e:
                # Not called by the program: its slot is kept, its signature not.
                lines.append(f"    // {mname}: {e}")
                lines.append(f"    virtual HRESULT STDMETHODCALLTYPE slot_{slot}_() = 0;")
                slot += 1
                continue
            plist = ", ".join(f"{t} {n}" for t, n in params)
            lines.append(f"    virtual HRESULT STDMETHODCALLTYPE {mname}({plist}) = 0;")
            slots.append((name, mname, slot))
            slot += 1
        # Protected and not virtual: a virtual destructor would take a slot.
        lines.append("  protected:")
        lines.append(f"    ~{name}() = default;")
        lines.append("};")
        lines.append(f"template <> inline constexpr GUID iid_of<{name}> = {guid_initializer(iface.guid)};")
        body.append("\n".join(lines))
        emitted.append(name)

    functions = pinvoke_functions(asm)
    asm.target_version = target_browser_version(asm)

    types = []
    for name in sorted(asm.referenced):
        if name in interfaces:
            continue
        _, row = asm.typedefs.get(name, (None, None))
        if row is None:
            raise Refused(f"the type {name} is not in {RAW}")
        if row.Flags.tdInterface:
            # Every interface pointer is an IUnknown, so it can be held and
            # released; none of its own slots is declared.
            types.append(f"struct {name} : IUnknown {{  // opaque: its own slots are not declared")
            types.append("  protected:")
            types.append(f"    ~{name}() = default;")
            types.append("};")
            continue
        extends = row.Extends.row
        base = str(extends.TypeName) if extends is not None else ""
        if base == "Enum":
            emit_enum(asm, name, types)
        elif base == "ValueType":
            emit_struct(asm, name, types)
        else:
            raise Refused(f"the type {name}")
    forward = [f"struct {n};" for n in requested]
    return forward, types, body, functions, slots


def write_header(path, assembly_version, target_version, forward, types, body, functions):
    out = [
        "// Generated from the interop metadata of Microsoft.Web.WebView2.Core.dll",
        f"// ({assembly_version}) by tools/webview2/generate_webview2.py. Do not edit.",
        "#pragma once",
        "",
        "#include <windows.h>",
        "#include <objidl.h>",
        "",
        "// COM interfaces have no virtual destructor: it would take vtable slots.",
        "#pragma GCC diagnostic push",
        "#pragma GCC diagnostic ignored \"-Wnon-virtual-dtor\"",
        "",
        "namespace bfp::webview2 {",
        "",
        "template <class T>",
        "inline constexpr GUID iid_of = {};",
        "",
    ]
    out += forward + [""]
    out += types + [""]
    out += [b + "\n" for b in body]
    out.append("// The runtime version the assembly's own environment options ask for.")
    out.append(f"inline constexpr const wchar_t* TARGET_BROWSER_VERSION = L\"{target_version}\";")
    out.append("")
    out.append("// The loader's exports (WebView2Loader.dll).")
    for name, ret, params in functions:
        plist = ", ".join(f"{t} {n}" for t, n in params)
        out.append(f"using {name}_fn = {ret}(WINAPI*)({plist});")
    out += ["", "}  // namespace bfp::webview2", "", "#pragma GCC diagnostic pop", ""]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


def write_slots(path, slots):
    out = ["// Generated with webview2.h: (interface, method, vtable slot) as the generator",
           "// counted them. Do not edit."]
    out += [f"BFP_WEBVIEW2_SLOT({i}, {m}, {s})" for i, m, s in slots]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--assembly", required=True, help="Microsoft.Web.WebView2.Core.dll")
    parser.add_argument("--interfaces", required=True,
                        help="file naming the interfaces, one a line, bases first")
    parser.add_argument("--interface", action="append", default=[],
                        help="an interface besides those of --interfaces")
    parser.add_argument("--header", required=True)
    parser.add_argument("--slots", required=True)
    args = parser.parse_args()
    requested, call_only = [], set()
    with open(args.interfaces, encoding="utf-8") as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            requested.append(words[0])
            if words[1:] == ["call-only"]:
                call_only.add(words[0])
            elif words[1:]:
                print(f"generate_webview2: {args.interfaces}: cannot read {line.strip()!r}",
                      file=sys.stderr)
                return 2
    requested += args.interface
    try:
        asm = Assembly(args.assembly)
        version = "unknown version"
        if asm.md.Assembly.rows:
            a = asm.md.Assembly.rows[0]
            version = f"{a.MajorVersion}.{a.MinorVersion}.{a.BuildNumber}.{a.RevisionNumber}"
        forward, types, body, functions, slots = generate(asm, requested, call_only)
    except Refused as e:
        print(f"generate_webview2: refused: {e}", file=sys.stderr)
        return 1
    write_header(args.header, version, asm.target_version, forward, types, body, functions)
    write_slots(args.slots, slots)
    return 0


if __name__ == "__main__":
    sys.exit(main())
