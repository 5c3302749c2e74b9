#!/usr/bin/env python3
"""The expected contents of the 20 instruction-selection tables, written from the naming rules alone.

Prints one line per position of every table, in table order and position order: the table's name, the position and
the class name, or "nil" for an empty position. The C++ test compares these lines with the descriptors the tables
hold; nothing here is taken from the C++ rows.
"""

import itertools
import sys

TYPES = ["None", "Integer", "Double", "String", "Char", "Boolean", "Variant", "Array", "Instance", "ExtInstance",
         "Class", "ExtClass", "Method", "ExtMethod", "Routine"]
IT = {word: value for value, word in enumerate(TYPES)}
LOCATIONS = ["None", "Local", "Global", "Param", "ExprLocal", "Const"]
IO_NONE, IO_LOCAL, IO_GLOBAL, IO_PARAM, IO_EXPR, IO_CONST = range(6)
METHOD_KINDS = ["", "Constructor", "Destructor", "Static"]
MT_NORMAL, MT_CONSTRUCTOR, MT_DESTRUCTOR, MT_STATIC = range(4)
OPERATIONS = {1: "Not", 2: "Positive", 3: "Negative", 4: "Add", 5: "Sub", 6: "Mul", 7: "Div", 8: "IntDiv", 9: "Mod",
              10: "And", 11: "Or", 12: "Equal", 13: "NotEqual", 14: "GreaterEqual", 15: "GreaterThan",
              16: "LessEqual", 17: "LessThan", 18: "Is", 19: "ShiftLeft", 20: "ShiftRight", 21: "ExclOr"}

THIRTEEN = [t for t in range(IT["Integer"], IT["Routine"] + 1) if t != IT["ExtMethod"]]
FOURTEEN = list(range(IT["Integer"], IT["Routine"] + 1))
TARGETS = [IO_LOCAL, IO_GLOBAL, IO_PARAM, IO_EXPR]
OPERANDS = [IO_LOCAL, IO_GLOBAL, IO_EXPR]


def types(*words):
    return {IT[w] for w in words}


ORDERED = types("Integer", "Double", "String", "Char", "Variant")
# The binary table's (operation, types) rows.
BINARY = {
    4: types("Integer", "Double", "String", "Variant"),     # Add
    5: types("Integer", "Double", "Variant"),               # Sub
    6: types("Integer", "Double", "Variant"),               # Mul
    7: types("Integer", "Double", "Variant"),               # Div
    8: types("Integer", "Variant"),                         # IntDiv
    9: types("Integer", "Variant"),                         # Mod
    10: types("Integer", "Boolean", "Variant"),             # And
    11: types("Integer", "Boolean", "Variant"),             # Or
    12: set(THIRTEEN),                                      # Equal
    13: set(THIRTEEN),                                      # NotEqual
    14: ORDERED, 15: ORDERED, 16: ORDERED, 17: ORDERED,    # order
    18: types("Instance"),                                  # Is
    19: types("Integer", "Variant"),                        # ShiftLeft
    20: types("Integer", "Variant"),                        # ShiftRight
    21: types("Integer", "Boolean", "Variant"),             # ExclOr
}
UNARY = {1: types("Integer", "Boolean", "Variant"), 2: types("Integer", "Double", "Variant"),
         3: types("Integer", "Double", "Variant")}


def name(*words):
    return "TCVN" + "".join(words) + "Instruction"


def t(value):
    return TYPES[value]


def loc(value):
    return LOCATIONS[value]


# Each table: its axes as ranges (outermost first) and the rule that names a position's class or gives None.

def store(type_, target, source):
    if type_ in THIRTEEN and target in TARGETS and source in (IO_LOCAL, IO_GLOBAL):
        return name(t(type_), "Store", loc(target), "From", loc(source))


def store_parameter(type_):
    if type_ in THIRTEEN:
        return name(t(type_), "StoreParameter")


def initialize(type_, target):
    if type_ in THIRTEEN:
        return name(t(type_), "Initialize", loc(target))


def reference(operand):
    if operand in OPERANDS:
        return name(loc(operand), "Reference")


def element_reference(array, index):
    if array in OPERANDS and index in OPERANDS:
        return name(loc(array), "ArrayReference", loc(index), "Element")


def member_reference(instance):
    if instance in OPERANDS:
        return name(loc(instance), "InstanceReferenceMember")


def transform(operation, type_, target, by):
    if target not in OPERANDS:
        return None
    if operation in (0, 1):  # Dec, Inc
        if type_ != IT["Integer"] or by not in [IO_NONE] + OPERANDS:
            return None
        words = ["Integer", loc(target), "Dec" if operation == 0 else "Inc"]
        if by != IO_NONE:
            words += ["By", loc(by)]
        return name(*words)
    if type_ in types("String", "Array") and by in OPERANDS:  # SetLength
        return name(t(type_), loc(target), "SetLength", "By", loc(by))


def unary(operation, type_, target, operand):
    if type_ in UNARY[operation] and target in TARGETS and operand in OPERANDS:
        return name(loc(target), t(type_), OPERATIONS[operation], loc(operand))


def binary(operation, type_, target, left, right):
    if type_ in BINARY[operation] and target in TARGETS and left in OPERANDS and right in OPERANDS:
        return name(loc(target), t(type_), loc(left), OPERATIONS[operation], loc(right))


def element(type_, target, container_type, container, index):
    if target not in TARGETS or container not in OPERANDS or index not in OPERANDS:
        return None
    if container_type == IT["Array"] or (container_type == IT["String"] and type_ in types("Char", "String")):
        return name(loc(target), t(type_), loc(container), t(container_type), loc(index))


def member(type_, target, object_type, instance):
    if object_type == IT["Instance"] and target in TARGETS and instance in OPERANDS:
        return name(loc(target), t(type_), loc(instance), "Instance")


def routine_reference(target):
    if target in TARGETS:
        return name(loc(target), "RoutineReference")


def call_like(kind):
    def rule(type_, target):
        if type_ == IT["None"] and target == IO_NONE:
            return name("None", kind)
        if type_ in THIRTEEN and target in TARGETS:
            return name(t(type_), loc(target), kind)
    return rule


def method_reference_like(kind):
    def rule(method_type, target):
        if target in TARGETS:
            return name(loc(target), METHOD_KINDS[method_type], kind)
    return rule


def method_call_like(kind):
    def rule(method_type, type_, target):
        word = METHOD_KINDS[method_type]
        if method_type in (MT_NORMAL, MT_STATIC, MT_DESTRUCTOR) and type_ == IT["None"] and target == IO_NONE:
            return name("None", word, kind)
        if method_type in (MT_NORMAL, MT_STATIC) and type_ in THIRTEEN and target in TARGETS:
            return name(t(type_), loc(target), word, kind)
        if method_type == MT_CONSTRUCTOR and type_ == IT["Instance"] and target in TARGETS:
            return name(t(type_), loc(target), word, kind)
    return rule


def default_member(type_):
    if type_ in THIRTEEN:
        return name(t(type_), "DefaultMember")


def span(first, last):
    return range(first, last + 1)


VALUE_TYPES = span(IT["Integer"], IT["Routine"])
RESULT_TYPES = span(IT["None"], IT["Routine"])
TARGET_AXIS = span(IO_LOCAL, IO_EXPR)
CALL_TARGETS = span(IO_NONE, IO_EXPR)
METHOD_TYPES = span(MT_NORMAL, MT_STATIC)

TABLES = [
    ("Store", [VALUE_TYPES, TARGET_AXIS, span(IO_LOCAL, IO_CONST)], store),
    ("StoreParameter", [VALUE_TYPES], store_parameter),
    ("Initialize", [VALUE_TYPES, span(IO_LOCAL, IO_GLOBAL)], initialize),
    ("Reference", [TARGET_AXIS], reference),
    ("ElementReference", [TARGET_AXIS, TARGET_AXIS], element_reference),
    ("MemberReference", [TARGET_AXIS], member_reference),
    ("Transform", [span(0, 2), VALUE_TYPES, TARGET_AXIS, span(IO_NONE, IO_EXPR)], transform),
    ("Unary", [span(1, 3), span(IT["Integer"], IT["Variant"]), TARGET_AXIS, TARGET_AXIS], unary),
    ("Binary", [span(4, 21), VALUE_TYPES, TARGET_AXIS, TARGET_AXIS, TARGET_AXIS], binary),
    ("Element", [VALUE_TYPES, TARGET_AXIS, span(IT["String"], IT["Array"]), TARGET_AXIS, TARGET_AXIS], element),
    ("Member", [VALUE_TYPES, TARGET_AXIS, span(IT["Instance"], IT["Instance"]), TARGET_AXIS], member),
    ("RoutineReference", [CALL_TARGETS], routine_reference),
    ("Call", [RESULT_TYPES, CALL_TARGETS], call_like("Call")),
    ("MethodReference", [METHOD_TYPES, CALL_TARGETS], method_reference_like("MethodReference")),
    ("MethodCall", [METHOD_TYPES, RESULT_TYPES, CALL_TARGETS], method_call_like("MethodCall")),
    ("VirtualReference", [METHOD_TYPES, CALL_TARGETS], method_reference_like("VirtualReference")),
    ("VirtualCall", [METHOD_TYPES, RESULT_TYPES, CALL_TARGETS], method_call_like("VirtualCall")),
    ("ReferenceCall", [RESULT_TYPES, CALL_TARGETS], call_like("ReferenceCall")),
    ("MethodReferenceCall", [RESULT_TYPES, CALL_TARGETS], call_like("MethodReferenceCall")),
    ("DefaultMember", [VALUE_TYPES], default_member),
]


def main():
    out = sys.stdout
    for table, axes, rule in TABLES:
        # itertools.product walks the last axis fastest: row-major order, the position rule of the tables.
        for position, values in enumerate(itertools.product(*axes)):
            out.write(f"{table} {position} {rule(*values) or 'nil'}\n")


if __name__ == "__main__":
    main()
