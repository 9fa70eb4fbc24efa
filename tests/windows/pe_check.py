#!/usr/bin/env python3
"""Reads QUELP_1.DLL back: its export table, its imports, the heap size of
its module definition and every value of its version resource.

    pe_check.py QUELP_1.DLL [64 | 32]    (the bits the DLL is built for; 64 when not given)

Prints "N passed, N failed" and exits non-zero on any difference."""
import struct
import sys

passed = failed = 0


def check(cond, what):
    global passed, failed
    if cond:
        passed += 1
    else:
        failed += 1
        print("FAILED:", what)


class PE:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
        self.machine, nsections, _, _, _, opt_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        plus = self.magic == 0x20B
        # SizeOfHeapReserve: after the stack's reserve and commit, 8 bytes
        # each in PE32+, 4 in PE32.
        self.heap_reserve = struct.unpack_from("<Q" if plus else "<I", data, opt + (88 if plus else 80))[0]
        dirs = opt + (112 if plus else 96)
        self.dirs = [struct.unpack_from("<II", data, dirs + 8 * i) for i in range(16)]
        self.sections = []
        for i in range(nsections):
            s = opt + opt_size + 40 * i
            vsize, va, rawsize, raw = struct.unpack_from("<IIII", data, s + 8)
            self.sections.append((va, max(vsize, rawsize), raw))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(f"RVA {rva:#x} in no section")

    def u16(self, rva):
        return struct.unpack_from("<H", self.data, self.offset(rva))[0]

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def cstr(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def exports(self):
        rva = self.dirs[0][0]
        name = self.cstr(self.u32(rva + 12))
        base, nfuncs, nnames, funcs, names, ords = (self.u32(rva + 16 + 4 * i) for i in range(6))
        table = {}
        for i in range(nnames):
            table[self.cstr(self.u32(names + 4 * i))] = base + self.u16(ords + 2 * i)
        return name, nfuncs, table

    def imports(self):
        rva, out = self.dirs[1][0], []
        while self.u32(rva + 12):
            out.append(self.cstr(self.u32(rva + 12)))
            rva += 20
        return out

    def version_resource(self):
        root = self.dirs[2][0]

        def entries(dir_rva):
            named, ids = struct.unpack_from("<HH", self.data, self.offset(dir_rva + 12))
            for i in range(named + ids):
                ident, target = struct.unpack_from("<II", self.data, self.offset(dir_rva + 16 + 8 * i))
                yield ident, target

        for ident, target in entries(root):
            if ident == 16:  # RT_VERSION
                _, name_dir = next(entries(root + (target & 0x7FFFFFFF)))
                _, lang_dir = next(entries(root + (name_dir & 0x7FFFFFFF)))
                data_rva, size = struct.unpack_from("<II", self.data, self.offset(root + lang_dir))
                at = self.offset(data_rva)
                return self.data[at:at + size]
        raise ValueError("no version resource")


def parse_block(blob, at):
    """One VS_VERSIONINFO-style block: (key, value bytes, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", blob, at)
    end = at + length
    key_at = at + 6
    key_end = key_at
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[key_at:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if kind == 1 else value_length
    value = blob[value_at:value_at + value_size]
    children = []
    child = (value_at + value_size + 3) & ~3
    while child < end:
        c = parse_block(blob, child)
        children.append(c)
        child = (c[3] + 3) & ~3
    return key, value, children, end


def main():
    pe = PE(open(sys.argv[1], "rb").read())
    bits = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    if bits == 64:
        check(pe.machine == 0x8664 and pe.magic == 0x20B, "a 64-bit Windows DLL")
    else:
        check(pe.machine == 0x14C and pe.magic == 0x10B, "a 32-bit Windows DLL")

    name, nfuncs, table = pe.exports()
    # The linker writes LIBRARY QUELP_1 as the file name QUELP_1.dll.
    check(name.rsplit(".", 1)[0] == "QUELP_1" and name.upper() == "QUELP_1.DLL", f"module name {name}")
    expected = {"WEP": 1, "LZ_ENCODE": 2, "LZ_DECODE": 3, "LZ_MEMORY_BOUND": 4, "LZ_ENCODE_MEMORY": 5,
                "LZ_STREAM_SIZE": 6, "LZ_DECODE_MEMORY": 7, "LZ_RESULT_TEXT": 8,
                "LZ_DECODER_CREATE": 9, "LZ_DECODER_RESET": 10, "LZ_DECODER_FREE": 11, "LZ_DECODE_CHUNK": 12,
                "LZ_DECODER_SIZE": 13, "LZ_DECODER_TRAILING": 14, "LZ_ENCODER_CREATE": 15, "LZ_ENCODER_RESET": 16,
                "LZ_ENCODER_FREE": 17, "LZ_ENCODE_CHUNK": 18, "LZ_ENCODER_CRC": 19,
                "LZ_DECODER_CREATE_WALK": 20, "LZ_DECODER_VERDICT": 21}
    check(nfuncs == len(expected), f"{nfuncs} exported functions, not {len(expected)}")
    check(table == expected, f"exports {table}")

    system = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll", "ucrtbase.dll"}
    imports = pe.imports()
    check(all(i.lower() in system or i.lower().startswith("api-ms-win-") for i in imports),
          f"imports only system DLLs: {imports}")
    check(pe.heap_reserve == 1024, f"HEAPSIZE 1024 (heap reserve {pe.heap_reserve})")

    key, fixed, children, _ = parse_block(pe.version_resource(), 0)
    check(key == "VS_VERSION_INFO", key)
    (signature, _, file_ms, file_ls, prod_ms, prod_ls, flags_mask, flags, file_os, file_type, subtype,
     date_ms, date_ls) = struct.unpack_from("<13I", fixed)
    check(signature == 0xFEEF04BD, "fixed part signature")
    check((file_ms, file_ls) == (0x00010000, 0), f"file version 1.0.0.0 ({file_ms:#x}, {file_ls:#x})")
    check((prod_ms, prod_ls) == (0x00010000, 0), "product version 1.0.0.0")
    check(flags == 0 and flags_mask == 0, "no flags")
    check(file_os == 0x00010001, f"operating system 16-bit Windows on DOS ({file_os:#x})")
    check(file_type == 1 and subtype == 0, f"file type 1 ({file_type})")
    check(date_ms == 0 and date_ls == 0, "file date 0")

    blocks = {c[0]: c for c in children}
    tables = blocks["StringFileInfo"][2] if "StringFileInfo" in blocks else []
    check([t[0] for t in tables] == ["040904E4"], f"one string block 040904E4: {[t[0] for t in tables]}")
    strings = {s[0]: s[1].decode("utf-16-le").rstrip("\0") for s in (tables[0][2] if tables else [])}
    expected = {"FileDescription": "QUELP compression utility", "FileVersion": "2.00",
                "InternalName": "QUELP_1.DLL", "OriginalFilename": "QUELP_1.DLL"}
    check(strings == expected, f"strings {strings}")
    variables = {v[0]: v[1] for v in blocks["VarFileInfo"][2]} if "VarFileInfo" in blocks else {}
    check(variables.get("Translation") == struct.pack("<HH", 0x0409, 1252), "translation 0x0409, 1252")

    print(f"{passed} passed, {failed} failed")
    sys.exit(0 if failed == 0 else 1)


if __name__ == "__main__":
    main()
