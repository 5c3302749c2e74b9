#!/usr/bin/python3
"""An independent reader and writer of the ISAM engine's table files (data, index and BLOB files, unencrypted),
written from their byte layouts alone.

  ospraxtables.py dump BASE          prints what BASE.dat, BASE.idx and BASE.blb hold, one fact a line
  ospraxtables.py write BASE LAYOUT    writes the three files of the table that the JSON file LAYOUT describes
  ospraxtables.py fuzzseed BASE OUT  writes the three files as one fuzz input: two Int32 sizes, then the files

Every length is checked against the file before it is used; a damaged file ends with an "error" line.
"""
import hashlib
import json
import struct
import sys
import zlib

DEFAULT_SIGNATURE = b"OSPRAXDATA"
DATA_HEADER, FIELD_DEF, INDEX_HEADER, INDEX_DEF, PAGE_HEADER, BLOB_HEADER, BLOCK_HEADER = 512, 768, 512, 768, 13, 512, 18
INDEX_FILE_HEADER = INDEX_HEADER + 32 * INDEX_DEF
STRING, DATE, BLOB, BOOLEAN, SMALLINT, INTEGER, FLOAT, BCD, BYTES, TIME, TIMESTAMP, WORD, VARBYTES, LARGEINT = (
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18)
WIDECHAR = 32


class Damaged(Exception):
    pass


def short_string(data, offset, capacity):
    length = min(data[offset], capacity)
    return data[offset + 1:offset + 1 + length].decode("latin-1")


def put_short_string(buf, offset, capacity, text):
    raw = text.encode("latin-1")[:capacity]
    buf[offset] = len(raw)
    buf[offset + 1:offset + 1 + len(raw)] = raw


def data_size(field):
    kind, length = field["type"], field.get("length", 0)
    if kind == STRING:
        return 2 * length + 1 if field.get("subtype", 0) == WIDECHAR else length + 1
    if kind in (DATE, INTEGER, TIME):
        return 4
    if kind in (BLOB, FLOAT, TIMESTAMP, LARGEINT):
        return 8
    if kind in (BOOLEAN, SMALLINT, WORD):
        return 2
    if kind == BCD:
        return 34
    return length


def key_size(field):
    return 8 if field["type"] == BCD else data_size(field)


# ---- Reading -------------------------------------------------------------------------------------------------------

def read_data_header(data):
    if len(data) < DATA_HEADER:
        raise Damaged("data header")
    h = {}
    (h["UpdateStamp"],) = struct.unpack_from("<i", data, 0)
    h["VersionNum"] = data[8]
    h["FileSignature"] = data[9:25]
    (h["NextFreeRecord"], h["NextEndingRecord"], h["LastRecordID"], h["LastAutoIncID"],
     h["RecordCount"]) = struct.unpack_from("<5i", data, 25)
    h["RecordLength"], h["FieldCount"], h["BlobFieldCount"] = struct.unpack_from("<3H", data, 45)
    h["BlobBlockSize"], h["LastBlobSignature"], h["IndexPageSize"] = struct.unpack_from("<3i", data, 51)
    (h["LastUpdated"],) = struct.unpack_from("<d", data, 63)
    h["Description"] = short_string(data, 71, 100)
    h["Encrypted"] = data[172]
    (h["LocaleID"],) = struct.unpack_from("<i", data, 189)
    h["UserMajorVersion"], h["UserMinorVersion"] = struct.unpack_from("<2H", data, 193)
    return h


def read_field(data, offset):
    f = {}
    (f["FieldNum"],) = struct.unpack_from("<H", data, offset)
    f["FieldName"] = short_string(data, offset + 2, 60)
    f["Description"] = short_string(data, offset + 63, 100)
    f["type"], f["subtype"] = data[offset + 164], data[offset + 165]
    (f["length"],) = struct.unpack_from("<H", data, offset + 166)
    f["Decimals"] = data[offset + 168]
    (f["DataSize"],) = struct.unpack_from("<H", data, offset + 169)
    (f["Offset"],) = struct.unpack_from("<H", data, offset + 172)
    f["Required"] = data[offset + 174]
    f["Minimum"] = short_string(data, offset + 176, 100)
    f["Maximum"] = short_string(data, offset + 277, 100)
    f["Default"] = short_string(data, offset + 378, 100)
    f["Compression"] = data[offset + 479]
    f["Hidden"] = data[offset + 485]
    f["unstored"] = bytes(data[offset + 480:offset + 485]) + bytes(data[offset + 486:offset + 768])
    return f


def record_hash(record, fields, length):
    """MD5 of the field data; with BLOB fields only non-BLOB, non-hidden fields count, the rest as zeros."""
    if not any(f["type"] == BLOB for f in fields):
        return hashlib.md5(record[25:length]).digest()
    image = bytearray(length)
    for f in fields:
        if f["type"] != BLOB and not f["Hidden"]:
            image[f["Offset"]:f["Offset"] + f["DataSize"] + 1] = record[f["Offset"]:f["Offset"] + f["DataSize"] + 1]
    return hashlib.md5(bytes(image[25:length])).digest()


def read_index_header(data):
    if len(data) < INDEX_FILE_HEADER:
        raise Damaged("index header")
    h = {}
    (h["UpdateStamp"],) = struct.unpack_from("<i", data, 0)
    h["VersionNum"] = data[8]
    h["FileSignature"] = data[9:25]
    h["NextFreePage"], h["NextEndingPage"] = struct.unpack_from("<2i", data, 25)
    h["IndexCount"] = data[33]
    h["RootPages"] = list(struct.unpack_from("<32i", data, 34))
    h["DataRootPages"] = list(struct.unpack_from("<32i", data, 162))
    return h


def read_index_def(data, slot):
    o = INDEX_HEADER + slot * INDEX_DEF
    d = {"slot": slot, "IndexName": short_string(data, o, 60)}
    (d["KeySize"],) = struct.unpack_from("<H", data, o + 61)
    d["KeyDescending"], d["KeyCaseInsensitive"], d["KeyUnique"] = data[o + 126], data[o + 127], data[o + 128]
    d["KeyCompressionType"], d["KeyFieldCount"] = data[o + 129], data[o + 130]
    d["KeyFields"] = [k for k in struct.unpack_from("<128H", data, o + 259)]
    d["NoKeyStatistics"] = data[o + 515]
    return d


def unpack_page(page, definition):
    """The header and the (key, number, lower count) entries of one page, bounded by the page."""
    page_type, count, left, right, compressed = struct.unpack_from("<BHiiH", page, 0)
    k, unique, form = definition["KeySize"], definition["KeyUnique"], definition["KeyCompressionType"]
    stats = not definition["NoKeyStatistics"]
    entries, pos, previous = [], PAGE_HEADER, b""

    def take(n):
        nonlocal pos
        if n < 0 or pos + n > len(page):
            raise Damaged("page entries")
        chunk = page[pos:pos + n]
        pos += n
        return chunk

    if page_type == 4 or count == 0:
        return {"type": page_type, "keys": count, "left": left, "right": right, "entries": []}
    for i in range(count):
        lower = None
        if page_type in (0, 1):
            key = take(k)
            (number,) = struct.unpack("<i", take(4))
            if stats:
                (lower,) = struct.unpack("<i", take(4))
        elif page_type in (2, 3):
            if form == 0:
                key = take(k)
            elif form == 1:
                d = take(1)[0]
                d = 0 if i == 0 else d
                if d > k:
                    raise Damaged("duplicate count")
                key = previous[:d] + take(k - d)
            elif form == 2:
                t = take(1)[0]
                if t > k or (not unique and t > k - 4):
                    raise Damaged("trailing count")
                if unique:
                    key = take(k - t) + bytes(t)
                else:
                    key = take(k - t - 4) + bytes(t) + take(4)
            else:
                d, t = take(2)
                d = 0 if i == 0 else d
                if d > k or t > k or d + t > k:
                    raise Damaged("counts")
                if not unique and k - d >= 5:
                    if d + t > k - 4:
                        raise Damaged("counts")
                    key = previous[:d] + take(k - d - t - 4) + bytes(t) + take(4)
                else:
                    key = previous[:d] + take(k - d - t) + bytes(t)
            (number,) = struct.unpack("<i", take(4))
        else:
            raise Damaged("page type")
        entries.append((bytes(key), number, lower))
        previous = key
    return {"type": page_type, "keys": count, "left": left, "right": right, "entries": entries,
            "packed": pos - PAGE_HEADER, "compressed": compressed}


def dump(base):
    out = []
    data = open(base + ".dat", "rb").read()
    h = read_data_header(data)
    out.append("data version=%d stamp=%d fields=%d blobfields=%d recordlength=%d nextending=%d nextfree=%d "
               "lastid=%d records=%d pagesize=%d blocksize=%d locale=%d description=%s signature=%s" % (
                   h["VersionNum"], h["UpdateStamp"], h["FieldCount"], h["BlobFieldCount"], h["RecordLength"],
                   h["NextEndingRecord"], h["NextFreeRecord"], h["LastRecordID"], h["RecordCount"],
                   h["IndexPageSize"], h["BlobBlockSize"], h["LocaleID"], h["Description"],
                   "default" if h["FileSignature"] == hashlib.md5(DEFAULT_SIGNATURE).digest() else "other"))
    if h["Encrypted"]:
        raise Damaged("encrypted tables are not read here")
    header_size = DATA_HEADER + FIELD_DEF * h["FieldCount"]
    if len(data) < header_size:
        raise Damaged("field definitions")
    fields = [read_field(data, DATA_HEADER + FIELD_DEF * i) for i in range(h["FieldCount"])]
    for i, f in enumerate(fields):
        out.append("field %d num=%d name=%s type=%d subtype=%d length=%d size=%d offset=%d compression=%d "
                   "default=%s unstored=%s" % (i + 1, f["FieldNum"], f["FieldName"], f["type"], f["subtype"],
                                               f["length"], f["DataSize"], f["Offset"], f["Compression"],
                                               f["Default"], "zero" if not any(f["unstored"]) else "set"))
    length = h["RecordLength"]
    records = []
    for n in range(1, h["NextEndingRecord"]):
        start = header_size + (n - 1) * length
        record = data[start:start + length]
        if len(record) != length:
            raise Damaged("record %d" % n)
        records.append(record)
        status, number, ident = struct.unpack_from("<Bii", record, 0)
        ok = record[9:25] == record_hash(record, fields, length)
        values = ",".join(record[f["Offset"]:f["Offset"] + f["DataSize"] + 1].hex() for f in fields)
        out.append("record %d status=%d number=%d id=%d hash=%s values=%s" % (
            n, status, number, ident, "ok" if ok else "bad", values))

    index = open(base + ".idx", "rb").read()
    ih = read_index_header(index)
    out.append("index version=%d count=%d nextending=%d nextfree=%d" % (
        ih["VersionNum"], ih["IndexCount"], ih["NextEndingPage"], ih["NextFreePage"]))
    page_size = h["IndexPageSize"]
    for slot in list(range(ih["IndexCount"] + 1)) + [31]:
        d = read_index_def(index, slot)
        fields_used = [k for k in d["KeyFields"][:d["KeyFieldCount"]]]
        out.append("indexdef %d name=%s keysize=%d unique=%d compression=%d nostats=%d fields=%s root=%d "
                   "dataroot=%d" % (slot, d["IndexName"], d["KeySize"], d["KeyUnique"], d["KeyCompressionType"],
                                    d["NoKeyStatistics"], ",".join(map(str, fields_used)), ih["RootPages"][slot],
                                    ih["DataRootPages"][slot]))
        # The pages of the tree, children of nodes first in key order.
        stack, seen = [ih["RootPages"][slot]] if ih["RootPages"][slot] else [], set()
        while stack:
            number = stack.pop(0)
            if number in seen or number < 1 or number >= ih["NextEndingPage"]:
                raise Damaged("page number %d" % number)
            seen.add(number)
            start = INDEX_FILE_HEADER + (number - 1) * page_size
            page = unpack_page(index[start:start + page_size], d)
            out.append("page %d slot=%d type=%d keys=%d left=%d right=%d" % (
                number, slot, page["type"], page["keys"], page["left"], page["right"]))
            if d["KeyCompressionType"] and page["type"] in (2, 3):
                out.append("packed %d %d %d" % (number, page["packed"], page["compressed"]))
            for i, (key, num, lower) in enumerate(page["entries"]):
                out.append("key %d %d %s %d%s" % (number, i + 1, key.hex(), num,
                                                  "" if lower is None else " lower=%d" % lower))
                if page["type"] in (0, 1):
                    stack.append(num)

    blob_fields = [(i + 1, f) for i, f in enumerate(fields) if f["type"] == BLOB]
    if blob_fields:
        blob = open(base + ".blb", "rb").read()
        if len(blob) < BLOB_HEADER:
            raise Damaged("BLOB header")
        next_free, next_ending = struct.unpack_from("<2i", blob, 25)
        out.append("blobfile version=%d nextending=%d nextfree=%d" % (blob[8], next_ending, next_free))
        size = h["BlobBlockSize"]
        room = size - BLOCK_HEADER

        def block(n):
            if n < 1 or n >= next_ending:
                raise Damaged("block number %d" % n)
            start = BLOB_HEADER + (n - 1) * size
            raw = blob[start:start + size]
            if len(raw) != size:
                raise Damaged("block %d" % n)
            return struct.unpack_from("<iiHii", raw, 0), raw[BLOCK_HEADER:]

        for n, record in enumerate(records, 1):
            if record[0] != 0:
                continue
            for pos, f in blob_fields:
                if not record[f["Offset"]]:
                    continue
                first, signature = struct.unpack_from("<ii", record, f["Offset"] + 1)
                if first == 0:
                    continue
                (prev, nxt, used, sig, total), payload = block(first)
                if sig != signature or total < 0 or -(-total // room) > next_ending - 1:
                    raise Damaged("first block of record %d" % n)
                value, chain, number = b"", [first], first
                while len(value) < total:
                    if number != first:
                        (prev, nxt, used, sig, _), payload = block(number)
                    value += payload[:min(room, total - len(value))]
                    if len(value) < total:
                        if nxt == 0 or nxt in chain:
                            raise Damaged("chain of record %d" % n)
                        chain.append(nxt)
                        number = nxt
                stored = len(value)
                if f["Compression"]:
                    value = zlib.decompress(value)
                out.append("blob %d %d first=%d total=%d blocks=%d size=%d md5=%s" % (
                    n, pos, first, stored, len(chain), len(value), hashlib.md5(value).hexdigest()))
        free, seen = next_free, set()
        while free:
            if free in seen:
                raise Damaged("free block chain")
            seen.add(free)
            (_, free, _, _, _), _ = block(free)
        out.append("freeblocks %s" % ",".join(map(str, sorted(seen))))
    return out


# ---- Writing -------------------------------------------------------------------------------------------------------

def integer_key(value):
    return struct.pack(">I", (value & 0xFFFFFFFF) ^ 0x80000000)


def field_key(field, value_bytes):
    """The has-value byte and the key form of a stored value (strings end at their terminator, zero-filled)."""
    size = key_size(field)
    if not value_bytes[0]:
        return bytes(1 + size)
    value = value_bytes[1:]
    if field["type"] == INTEGER:
        return b"\x01" + integer_key(struct.unpack("<i", value[:4])[0])
    if field["type"] == STRING:
        text = value.split(b"\x00", 1)[0]
        return b"\x01" + (text + b"\x00").ljust(size, b"\x00")[:size]
    return b"\x01" + value[:size]


def pack_leaf(keys, k, unique, form):
    """Entries of one leaf page: (key, record number) pairs in order."""
    out, previous = bytearray(), None
    for key, number in keys:
        d = 0
        if form in (1, 3) and previous is not None:
            while d < min(k, 254) and key[d] == previous[d]:
                d += 1

        def trailing(dup):
            if unique:
                limit, end = k - dup, k
            else:
                if k - dup < 5:
                    return 0
                limit, end = k - dup - 4, k - 4
            t = 0
            while t < min(limit, 254) and key[end - 1 - t] == 0:
                t += 1
            return t

        if form == 0:
            out += key
        elif form == 1:
            out += bytes([d]) + key[d:]
        elif form == 2:
            t = trailing(0)
            out += bytes([t]) + (key[:k - t] if unique else key[:k - t - 4] + key[k - 4:])
        else:
            t = trailing(d)
            tail = not unique and k - d >= 5
            out += bytes([d, t]) + (key[d:k - t - 4] + key[k - 4:] if tail else key[d:k - t])
        out += struct.pack("<i", number)
        previous = key
    return bytes(out)


def write(base, layout):
    signature = hashlib.md5(layout.get("signature", "OSPRAXDATA").encode()).digest()
    page_size, block_size = layout.get("indexpagesize", 1024), layout.get("blobblocksize", 512)
    fields, offset = [], 25
    for i, f in enumerate(layout["fields"]):
        f = dict(f, FieldNum=i + 1, Offset=offset, DataSize=data_size(f))
        offset += f["DataSize"] + 1
        fields.append(f)
    length = (offset + 7) // 8 * 8
    blob_fields = [f for f in fields if f["type"] == BLOB]

    # BLOB values: chains of blocks, numbered in order of writing.
    blocks, signatures = [], 0

    def store_blob(value, compression):
        nonlocal signatures
        stored = zlib.compress(value, compression) if compression else value
        room = block_size - BLOCK_HEADER
        count = max(1, -(-len(stored) // room))
        first = len(blocks) + 1
        signatures += 1
        for j in range(count):
            chunk = stored[j * room:(j + 1) * room]
            header = struct.pack("<iiHii", first + j - 1 if j else 0, first + j + 1 if j + 1 < count else 0,
                                 len(chunk), signatures if j == 0 else 0, len(stored) if j == 0 else 0)
            blocks.append(header + chunk.ljust(room, b"\x00"))
        return first, signatures

    records, last_id, free_head, active = [], 0, 0, 0
    for n, r in enumerate(layout["records"], 1):
        record = bytearray(length)
        for f, value in zip(fields, r.get("values", [])):
            if value is None:
                continue
            o = f["Offset"]
            record[o] = 1
            if f["type"] == INTEGER:
                struct.pack_into("<i", record, o + 1, value)
            elif f["type"] == STRING:
                raw = value.encode("latin-1")[:f["DataSize"] - 1]
                record[o + 1:o + 1 + len(raw)] = raw
            elif f["type"] == BLOB:
                first, sig = store_blob(bytes.fromhex(value), f.get("compression", 0))
                struct.pack_into("<ii", record, o + 1, first, sig)
            else:
                raw = bytes.fromhex(value)[:f["DataSize"]]
                record[o + 1:o + 1 + len(raw)] = raw
        last_id += 1
        struct.pack_into("<i", record, 5, last_id)
        view = [dict(f, Hidden=0) for f in fields]
        record[9:25] = record_hash(record, view, length)
        if r.get("deleted"):
            record[0] = 1
            struct.pack_into("<i", record, 1, free_head)
            free_head = n
        else:
            struct.pack_into("<i", record, 1, n)
            active += 1
        records.append(bytes(record))

    header = bytearray(DATA_HEADER)
    struct.pack_into("<i", header, 0, 1)
    header[8] = 6
    header[9:25] = signature
    struct.pack_into("<5i", header, 25, free_head, len(records) + 1, last_id, 0, active)
    struct.pack_into("<3H", header, 45, length, len(fields), len(blob_fields))
    struct.pack_into("<3i", header, 51, block_size, signatures, page_size)
    struct.pack_into("<d", header, 63, 45000.0 - 693594.0)
    put_short_string(header, 71, 100, layout.get("description", ""))
    struct.pack_into("<i", header, 189, layout.get("localeid", 0))
    definitions = bytearray()
    for f in fields:
        d = bytearray(FIELD_DEF)
        struct.pack_into("<H", d, 0, f["FieldNum"])
        put_short_string(d, 2, 60, f["name"])
        d[164], d[165] = f["type"], f.get("subtype", 0)
        struct.pack_into("<H", d, 166, f.get("length", 0))
        struct.pack_into("<H", d, 169, f["DataSize"])
        struct.pack_into("<H", d, 172, f["Offset"])
        d[479] = f.get("compression", 0)
        definitions += d
    with open(base + ".dat", "wb") as out:
        out.write(bytes(header) + bytes(definitions) + b"".join(records))

    # Index file: the automatic primary index, the secondary indexes and the empty full-text index; every index
    # gets one root leaf page holding the keys of the active records in key order.
    def index_def(name, key_fields, unique, form, k, nostats=0):
        d = bytearray(INDEX_DEF)
        put_short_string(d, 0, 60, name)
        struct.pack_into("<H", d, 61, k)
        d[128], d[129], d[130] = unique, form, len(key_fields)
        for j, number in enumerate(key_fields):
            struct.pack_into("<H", d, 259 + 2 * j, number)
        d[515] = nostats
        return d

    slots, pages, roots = [bytearray(INDEX_DEF) for _ in range(32)], [], [0] * 32
    indexes = [{"name": "", "fields": [65535], "unique": True, "compression": 0}] + layout.get("indexes", [])
    for slot, ix in enumerate(indexes):
        key_fields, unique, form = ix["fields"], bool(ix["unique"]), ix.get("compression", 0)
        k = sum(5 if n == 65535 else key_size(fields[n - 1]) + 1 for n in key_fields) + (0 if unique else 4)
        slots[slot] = index_def(ix["name"], key_fields, unique, form, k)
        keys = []
        for n, record in enumerate(records, 1):
            if record[0] != 0:
                continue
            key = b""
            for number in key_fields:
                if number == 65535:
                    key += b"\x01" + integer_key(struct.unpack_from("<i", record, 5)[0])
                else:
                    f = fields[number - 1]
                    key += field_key(f, record[f["Offset"]:f["Offset"] + f["DataSize"] + 1])
            if not unique:
                key += integer_key(struct.unpack_from("<i", record, 5)[0])
            keys.append((key, n))
        if not keys:
            continue
        keys.sort()
        entries = pack_leaf(keys, k, unique, form)
        if len(entries) > page_size - PAGE_HEADER:
            raise Damaged("keys of index %d do not fit one page" % slot)
        page = struct.pack("<BHiiH", 3, len(keys), 0, 0, len(entries) if form else 0) + entries
        pages.append(page.ljust(page_size, b"\x00"))
        roots[slot] = len(pages)
    slots[31] = index_def("Sys Text", [], 0, 3, 68, 1)
    ih = bytearray(INDEX_HEADER)
    struct.pack_into("<i", ih, 0, 1)
    ih[8] = 6
    ih[9:25] = signature
    struct.pack_into("<2i", ih, 25, 0, len(pages) + 1)
    ih[33] = len(indexes) - 1
    struct.pack_into("<32i", ih, 34, *roots)
    with open(base + ".idx", "wb") as out:
        out.write(bytes(ih) + b"".join(bytes(s) for s in slots) + b"".join(pages))

    if blob_fields:
        bh = bytearray(BLOB_HEADER)
        struct.pack_into("<i", bh, 0, 1)
        bh[8] = 6
        bh[9:25] = signature
        struct.pack_into("<2i", bh, 25, 0, len(blocks) + 1)
        with open(base + ".blb", "wb") as out:
            out.write(bytes(bh) + b"".join(blocks))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "dump":
        try:
            for line in dump(sys.argv[2]):
                print(line)
        except (Damaged, struct.error, zlib.error) as e:
            print("error %s" % e)
    elif len(sys.argv) == 4 and sys.argv[1] == "write":
        with open(sys.argv[3]) as layout:
            write(sys.argv[2], json.load(layout))
    elif len(sys.argv) == 4 and sys.argv[1] == "fuzzseed":
        parts = []
        for extension in (".dat", ".idx", ".blb"):
            try:
                parts.append(open(sys.argv[2] + extension, "rb").read())
            except FileNotFoundError:
                parts.append(b"")
        with open(sys.argv[3], "wb") as out:
            out.write(struct.pack("<2I", len(parts[0]), len(parts[1])) + b"".join(parts))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
