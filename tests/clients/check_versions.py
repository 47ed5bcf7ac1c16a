#!/usr/bin/env python3
"""The clients' packages carry the bridge's version (CMake's project() holds it).

    check_versions.py SOURCE_DIR VERSION"""
import json
import os
import re
import sys


def main():
    source, version = sys.argv[1:3]
    with open(os.path.join(source, "clients/python/pyproject.toml"), encoding="utf-8") as file:
        project = file.read().split("[project]", 1)[1].split("\n[", 1)[0]
    with open(os.path.join(source, "clients/node/package.json"), encoding="utf-8") as file:
        package = json.load(file)
    with open(os.path.join(source, "clients/node/package-lock.json"), encoding="utf-8") as file:
        lock = json.load(file)
    found = {
        "clients/python/pyproject.toml": re.search(r'^version = "([^"]*)"', project, re.M).group(1),
        "clients/node/package.json": package["version"],
        "clients/node/package-lock.json": lock["version"],
        "clients/node/package-lock.json (its package)": lock["packages"][""]["version"],
    }
    wrong = [f"{where} has {value}" for where, value in found.items() if value != version]
    if wrong:
        sys.exit(f"check_versions: the bridge is {version}, but " + "; ".join(wrong))
    print(f"check_versions: {len(found)} places carry {version}")


if __name__ == "__main__":
    main()
