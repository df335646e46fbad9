#!/usr/bin/env python3
"""tools/check_layers.py on small trees: each refused include is listed as file:line and fails the
run; includes down the layers, within a layer and from the unchecked folders pass."""

import os
import subprocess
import sys
import tempfile

SCRIPT = sys.argv[1]


def make_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def run(root):
    p = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
    return p.returncode, p.stdout


ALLOWED = {
    "platform/fs.h": "#pragma once\n",
    "runtime/core/bus.cpp": '#include "platform/fs.h"\n#include "generated/tables.h"\n#include <vector>\n',
    "generated/tables.h": '#include "runtime/core/dispatch.h"\n',
    "render/gl/gl_state.h": "#pragma once\n",
    "render/gl/batch.cpp": '#include "gl_state.h"\n#include "runtime/core/bus.h"\n',
    "mods/mod_policy.cpp": '#include "runtime/gpu/backend.h"\n',
    "diagnostics/report.cpp": '#include "render/gl/gl_state.h"\n#include "mods/mod_policy.h"\n',
    "app/main.cpp": '#include "diagnostics/report.h"\n',
    "tests/render/batch_test.cpp": '#include "app/main.h"\n#include "mods/mod_policy.h"\n',
    "bench/gte_bench.cpp": '#include "app/main.h"\n',
}

# Each refused include and the line the script must name (None: a header the others include).
REFUSED = {
    "runtime/gpu/gp0.cpp": ('#include <cstdint>\n#include "mods/mod_gpu_hooks.h"\n', 2),   # up
    "render/gl/textured.cpp": ('// the banks\n\n#include "mods/mod_texture.h"\n', 3),      # sibling
    "mods/mod_plugins.cpp": ('#include "../render/textures/texpack.h"\n', 1),             # relative
    "render/textures/texpack.h": ("#pragma once\n", None),
    "platform/spawn.cpp": ("  #  include <runtime/core/bus.h>\n", 1),                     # angle form
    "diagnostics/fatal.cpp": ('#include "app/startup/startup.h"\n', 1),
}

failures = []
with tempfile.TemporaryDirectory() as root:
    make_tree(root, ALLOWED)
    rc, out = run(root)
    if rc != 0:
        failures.append(f"a tree with no crossing include failed ({rc}):\n{out}")
    make_tree(root, {rel: text for rel, (text, _) in REFUSED.items()})
    rc, out = run(root)
    if rc != 1:
        failures.append(f"refused includes gave status {rc}, not 1")
    listed = sorted(line.split(": ", 1)[0] for line in out.splitlines())
    expected = sorted(f"{rel}:{line}" for rel, (_, line) in REFUSED.items() if line)
    if listed != expected:
        failures.append(f"listed {listed}, expected {expected}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
