#!/usr/bin/env python3
"""Virtual-machine benchmark: four kernels (recursive fib(30), nested loops with multiply, mod and compare, string
building with the length read back, and a loop over the program's global variables in its main block with xor, shr,
and, addition, mod and compare) written in Pascal (kernels/*.pas), compiled by the compiler and run by the virtual
machine (cvn_bench_vm_source, from a release build), and the same kernels in Lua 5.4 in the same run (each Lua kernel
a function over its locals, Lua's fastest form). Prints the best processor time of each side in milliseconds (both
sides measure it as Lua's os.clock does, so a loaded machine slows neither side's figure) and the ratio virtual
machine / Lua (below 1: faster than Lua); the last two columns are the first three kernels built by hand as
instruction trees (cvn_bench_vm), what the instructions alone reach. The results of all sides must agree.

Usage: bench/vm/run.py [--rounds N] [--no-build]
Needs lua5.4: scripts/install-deps bench.
"""

import argparse
import os
import shutil
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RELEASE = os.path.join(ROOT, "build", "release")
PROGRAM = os.path.join(RELEASE, "cvn_bench_vm")
SOURCE_PROGRAM = os.path.join(RELEASE, "cvn_bench_vm_source")
KERNEL_NAMES = ("fib", "loop", "string", "globals")
KERNELS = [os.path.join(os.path.dirname(os.path.abspath(__file__)), "kernels", name + ".pas")
           for name in KERNEL_NAMES]

# The kernels in Lua, each timed as the best of the rounds with os.clock.
LUA_KERNELS = r"""
local rounds = tonumber(arg[1]) or 3

local function best(kernel)
  local fastest, result = math.huge, nil
  for _ = 1, rounds do
    local start = os.clock()
    result = kernel()
    fastest = math.min(fastest, (os.clock() - start) * 1000)
  end
  return fastest, result
end

local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end

local function loop()
  local s = 0
  for i = 1, 3000 do
    for j = 1, 1000 do
      local x = (i * j) % 7
      if x < 3 then s = s + x end
    end
  end
  return s
end

local function strings()
  local s = ""
  for _ = 1, 20000 do s = s .. "ab" end
  return #s
end

local function globals()
  local x, s = 12345, 0
  for i = 1, 10000000 do
    x = ((x ~ i) + (x >> 3)) & 1048575
    local t = x % 7
    if t < 3 then s = s + t + x end
  end
  return s
end

print(string.format("fib %.3f %d", best(function() return fib(30) end)))
print(string.format("loop %.3f %d", best(loop)))
print(string.format("string %.3f %d", best(strings)))
print(string.format("globals %.3f %d", best(globals)))
"""


def parse(output):
    """{kernel: (milliseconds, result)} from lines "name time result"."""
    figures = {}
    for line in output.splitlines():
        name, milliseconds, result = line.split()
        figures[name] = (float(milliseconds), int(result))
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    lua = shutil.which("lua5.4")
    if not lua:
        sys.exit("lua5.4 is missing: scripts/install-deps bench")
    if not args.no_build:
        subprocess.run(["cmake", "-S", ROOT, "-B", RELEASE, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                        "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", RELEASE, "-j", "4", "--target", "cvn_bench_vm",
                        "cvn_bench_vm_source"], check=True,
                       stdout=subprocess.DEVNULL)
    vm = parse(subprocess.run([SOURCE_PROGRAM, str(args.rounds)] + KERNELS, check=True, capture_output=True,
                              text=True).stdout)
    tree = parse(subprocess.run([PROGRAM, str(args.rounds)], check=True, capture_output=True, text=True).stdout)
    peer = parse(subprocess.run([lua, "-", str(args.rounds)], input=LUA_KERNELS, check=True, capture_output=True,
                                text=True).stdout)
    print("%-8s %12s %12s %8s %12s %9s" % ("kernel", "vm ms", "lua5.4 ms", "vm/lua", "tree ms", "tree/lua"))
    failed = False
    for name in KERNEL_NAMES:
        (vm_time, vm_result), (lua_time, lua_result) = vm[name], peer[name]
        line = "%-8s %12.1f %12.1f %8.2f" % (name, vm_time, lua_time, vm_time / lua_time)
        tree_time, tree_result = tree.get(name, (None, lua_result))
        if tree_time is not None:
            line += " %12.1f %9.2f" % (tree_time, tree_time / lua_time)
        print(line)
        if vm_result != lua_result or tree_result != lua_result:
            print("  results differ: vm %d, tree %d, lua %d" % (vm_result, tree_result, lua_result))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
