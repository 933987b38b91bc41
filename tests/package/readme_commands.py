"""The commands the users' texts tell them to paste, read as the shell that runs them reads a
paste: line by line, a line that ends in PowerShell's backtick going on in the next. Each
firewall command must be whole where it is run: a command cut over lines runs its first line
alone (New-NetFirewallRule with only a name allows every program, port and profile) and the
rest as commands of their own. Usage: readme_commands.py TEXT...; exits 1 on a fault."""

import re
import sys

COMMAND = "New-NetFirewallRule"
# What the rule must say: inbound TCP on the simulator's port, allowed, private networks only.
REQUIRED = [
    r"-DisplayName\s+\"[^\"]+\"",
    r"-Direction\s+Inbound",
    r"-Protocol\s+TCP",
    r"-LocalPort\s+\d+",
    r"-Action\s+Allow",
    r"-Profile\s+Private",
]


def commands(lines):
    """Each firewall command as PowerShell receives it, with the line it starts on and the
    line after it."""
    found = []
    i = 0
    while i < len(lines):
        if COMMAND not in lines[i]:
            i += 1
            continue
        start = i
        text = lines[i]
        while text.endswith("`") and i + 1 < len(lines):
            i += 1
            text = text[:-1] + " " + lines[i].strip()
        after = lines[i + 1] if i + 1 < len(lines) else ""
        found.append((start + 1, text, after))
        i += 1
    return found


def check(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    faults = []
    found = commands(lines)
    if not found:
        faults.append(f"{path}: no {COMMAND} command")
    for number, text, after in found:
        command = text[text.index(COMMAND) :]
        for pattern in REQUIRED:
            if not re.search(pattern, command):
                faults.append(f"{path}:{number}: the command as run lacks {pattern}: {command}")
        # A parameter on the next line would be run as a command of its own.
        if re.match(r"\s*-\w", after):
            faults.append(f"{path}:{number + 1}: a parameter on a line of its own: {after.strip()}")
    return faults


def main():
    faults = [fault for path in sys.argv[1:] for fault in check(path)]
    for fault in faults:
        print("FAIL", fault)
    if not faults:
        print(f"every {COMMAND} command is whole in {', '.join(sys.argv[1:])}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
