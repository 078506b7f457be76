#!/usr/bin/env python3
"""Checks that every unit of the build compiles on its own, as a build without batches
(TESSIK_UNITY_BUILD=OFF) compiles it.

A unity build compiles the units of a library or test program in batches, where a unit can
lean on what the units before it in its batch included, or on the batch's precompiled header.
This writes a ninja file (<build>/unit-check/build.ninja) with one syntax check per unit that
a batch includes, made from the batch's compile command in the build's compile database: the
unit alone, with the batch's flags, without the precompiled header, and with the OpenMesh
header the batch reads before each unit. Each check runs again only when the unit or a header
it reads changed. A unit compiled in several targets (a library and its checked copy) is
checked once, with the flags of the first target that lists it; the units of targets a default
build leaves out are not checked.

    unitCheck.py <build folder>    then: ninja -C <build folder>/unit-check
"""

import json
import os
import re
import shlex
import subprocess
import sys

BATCH = re.compile(r'/Unity/unity_\d+_cxx\.cxx$')
INCLUDED = re.compile(r'^#include "(.+)"\s*$')
SOURCE = re.compile(r'\.(cpp|cc|cxx)$')


def arguments_of(entry):
    if 'arguments' in entry:
        return list(entry['arguments'])
    return shlex.split(entry['command'])


def standalone(arguments, batch, unit, before):
    """The batch's compile command turned into a syntax check of `unit` alone."""
    # the compiler launcher (ccache, with its settings), when the database has it: a syntax check
    # has nothing to cache
    while arguments and (os.path.basename(arguments[0]) in ('env', 'ccache') or re.match(r'^[A-Z_]+=', arguments[0])):
        arguments = arguments[1:]
    out = []
    skip = False
    for a in arguments:
        if skip:
            skip = False
            continue
        if a in ('-o', '-MF', '-MT', '-MQ'):
            skip = True
            continue
        if a in ('-c', '-MD', '-MMD', '-Winvalid-pch') or a == batch:
            continue
        out.append(a)
    # the precompiled header: `-include <...>/cmake_pch.hxx`, which the loop kept
    cleaned = []
    i = 0
    while i < len(out):
        if out[i] == '-include' and i + 1 < len(out) and out[i + 1].endswith(('cmake_pch.hxx', 'cmake_pch.h')):
            i += 2
            continue
        cleaned.append(out[i])
        i += 1
    for header in before:
        cleaned += ['-include', header]
    return cleaned + ['-fsyntax-only', unit]


def ninja_path(text):
    return text.replace('$', '$$').replace(' ', '$ ').replace(':', '$:')


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    with open(os.path.join(build, 'compile_commands.json')) as f:
        database = json.load(f)
    # the batches a default build compiles (not those of targets built only when asked for, such
    # as the layer check's probes, which must fail)
    built = set(subprocess.run(['ninja', '-C', build, '-t', 'inputs', 'all'], capture_output=True, text=True,
                               check=True).stdout.split())
    checks = {}
    for entry in database:
        batch = os.path.join(entry['directory'], entry['file']) if not os.path.isabs(entry['file']) else entry['file']
        if not BATCH.search(batch):
            continue
        arguments = arguments_of(entry)
        if '-o' not in arguments or arguments[arguments.index('-o') + 1] not in built:
            continue
        with open(batch) as f:
            lines = [INCLUDED.match(line) for line in f]
        included = [m.group(1) for m in lines if m]
        units = [path for path in included if SOURCE.search(path)]
        before = sorted({path for path in included if not SOURCE.search(path)})
        for unit in units:
            if unit not in checks:
                checks[unit] = (entry['directory'], standalone(arguments, entry['file'], unit, before))
    folder = os.path.join(build, 'unit-check')
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'build.ninja'), 'w') as f:
        f.write('# written by tools/unitCheck.py: one syntax check per unit the batches include\n')
        f.write('rule check\n  command = cd $dir && $args -MD -MF $out.d -MT $out && touch $out\n'
                '  depfile = $out.d\n  deps = gcc\n  description = CHECK $unit\n\n')
        stamps = []
        for unit in sorted(checks):
            directory, args = checks[unit]
            stamp = ninja_path(os.path.join(folder, 'stamps', os.path.relpath(unit, '/').replace('/', '_') + '.ok'))
            stamps.append(stamp)
            f.write('build %s: check %s\n  dir = %s\n  args = %s\n  unit = %s\n' %
                    (stamp, ninja_path(unit), shlex.quote(directory).replace('$', '$$'),
                     ' '.join(shlex.quote(a) for a in args).replace('$', '$$'), os.path.basename(unit)))
        f.write('\ndefault %s\n' % ' '.join(stamps))
    os.makedirs(os.path.join(folder, 'stamps'), exist_ok=True)
    print('%d units to check in %s' % (len(checks), folder))


if __name__ == '__main__':
    main()
