#!/usr/bin/env python3
"""Writes a server database file (cvnsrvr.db) in the layout of an older server version, for the load tests.

Usage: write_serverdb.py OUTPUT VERSION   (VERSION scaled by 10,000: 30000 for 3.00, 30050 for a version below 3.01)

The content is fixed: the privileges ReadOrders and WriteOrders, the role Clerks, the user Administrator, the
database Orders with the dataset Customers in the old fixed-command layout, the module demo and the application shop.
The encoding is the server's binary stream format (little-endian; a string is an Int32 count of UTF-16 code units
followed by the UTF-16LE units), compressed as one zlib stream.
"""
import struct
import sys
import zlib


def string(text):
    data = text.encode("utf-16-le")
    return struct.pack("<i", len(data) // 2) + data


def boolean(value):
    return b"\x01" if value else b"\x00"


def int32(value):
    return struct.pack("<i", value)


def int64(value):
    return struct.pack("<q", value)


def container(records):
    return int32(len(records)) + b"".join(records)


VAR_INTEGER = 3
VAR_USTRING = 258


def properties(items):
    # Keys in ordinal order, each with its type code and payload.
    out = int32(len(items))
    for key in sorted(items):
        value = items[key]
        if isinstance(value, int):
            out += string(key) + int32(VAR_INTEGER) + int32(value)
        else:
            out += string(key) + int32(VAR_USTRING) + string(value)
    return out


def build(version):
    out = int64(version)  # Currency: the version x 10,000

    # Privileges: name, reference count, description. ReadOrders: role Clerks, the Select command, the application.
    out += container([
        string("ReadOrders") + int32(3) + string("Read the orders"),
        string("WriteOrders") + int32(1) + string("Change the orders"),
    ])
    # Roles: name, active, reference count, description, granted privileges.
    out += container([
        string("Clerks") + boolean(True) + int32(1) + string("Order clerks") + container([string("ReadOrders")]),
    ])
    # Users: name, active, full name, e-mail, salt, hash, login start and end, password history, roles.
    out += container([
        string("Administrator") + boolean(True) + string("Administrator User") + string("admin@example.com")
        + string("0A1B") + string("C0FFEE") + int64(-2209161600000) + int64(-2209075201000)
        + container([string("0A0A$BEEF") + int64(1700000000000)])
        + container([string("Clerks")]),
    ])
    # Databases: name, description, engine type, properties, privilege, datasets.
    dataset = string("Customers") + string("All customers")
    if version <= 30000:
        dataset += string("dropped by newer servers")
    dataset += boolean(True)
    # Select: privilege, SQL, logged; Insert, Update, Delete: SQL, privilege, logged. An empty SQL is no command.
    dataset += string("ReadOrders") + string("SELECT * FROM customers") + boolean(False)
    dataset += string("") + string("") + boolean(False)
    dataset += string("UPDATE customers SET name=:name WHERE id=:Old_id") + string("WriteOrders") + boolean(True)
    dataset += string("DELETE FROM customers WHERE id=:Old_id") + string("") + boolean(False)
    out += container([
        string("Orders") + string("Order entry") + int32(2)
        + properties({"ConnectionString": "Driver=SQLite3;Database=orders.db", "Timeout": 30})
        + string("") + container([dataset]),
    ])
    # Modules and applications: name, file name, privilege.
    out += container([string("demo") + string("/Modules/demo.so") + string("")])
    out += container([string("shop") + string("/Applications/shop.kxa") + string("ReadOrders")])
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: write_serverdb.py OUTPUT VERSION")
    with open(sys.argv[1], "wb") as f:
        f.write(zlib.compress(build(int(sys.argv[2])), 6))


if __name__ == "__main__":
    main()
