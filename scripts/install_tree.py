#!/usr/bin/env python3
"""Installs a configured and built tree under a prefix with a list of what it put there, and takes
exactly that away again.

  install_tree.py install BUILD PREFIX   cmake --install BUILD into a staging folder, copied into
                                         PREFIX, with PREFIX/share/nelva/install-manifest.txt
  install_tree.py uninstall PREFIX       removes the files of that list and the folders the
                                         install created, if nothing else is in them

The list is taken from the staging folder rather than from the build tree's install_manifest.txt:
the build tree is shared with other commands (and tests) that install it elsewhere, and the
folders an install creates are known only by comparing with what PREFIX held before.
"""
import os
import shutil
import subprocess
import sys
import tempfile

MANIFEST = os.path.join("share", "nelva", "install-manifest.txt")
HEADER = "# What scripts/install put under {prefix}; scripts/install --uninstall {prefix} removes it."


def read_manifest(prefix):
    """(files, folders) as paths relative to prefix; folders are those the installs created."""
    files, folders = [], []
    with open(os.path.join(prefix, MANIFEST), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            kind, _, path = line.partition(" ")
            parts = path.split("/")
            if kind not in ("file", "dir") or not path or path.startswith("/") or ".." in parts:
                sys.exit(f"{os.path.join(prefix, MANIFEST)} line {number} is not one this script "
                         f"wrote: {line!r}")
            (files if kind == "file" else folders).append(path)
    return files, folders


def write_manifest(prefix, files, folders):
    path = os.path.join(prefix, MANIFEST)
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write(HEADER.format(prefix=prefix) + "\n")
        for name in sorted(files):
            f.write(f"file {name}\n")
        for name in sorted(folders):
            f.write(f"dir {name}\n")
    os.replace(path + ".new", path)


def copy_into(staged, prefix, files):
    """Each file (or link) put in place by a rename, so that a reinstall replaces an earlier one,
    links included, and a nelva running meanwhile keeps the file it opened."""
    for name in files:
        source, target = os.path.join(staged, name), os.path.join(prefix, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        fresh = target + ".nelva-install"
        if os.path.lexists(fresh):
            os.remove(fresh)
        if os.path.islink(source):
            os.symlink(os.readlink(source), fresh)
        else:
            shutil.copy2(source, fresh)
        os.replace(fresh, target)


def install(build, prefix):
    earlier_files, earlier_folders = ([], [])
    if os.path.exists(os.path.join(prefix, MANIFEST)):
        earlier_files, earlier_folders = read_manifest(prefix)
    with tempfile.TemporaryDirectory(prefix="nelva-install-") as stage:
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, DESTDIR=stage))
        staged = os.path.join(stage, prefix.lstrip("/"))
        files, folders = [], []
        for top, dirs, names in os.walk(staged):
            relative = os.path.relpath(top, staged)
            for name in dirs:
                folder = os.path.normpath(os.path.join(relative, name))
                if os.path.islink(os.path.join(top, name)):
                    files.append(folder)
                elif not os.path.isdir(os.path.join(prefix, folder)):
                    folders.append(folder)
            for name in names:
                files.append(os.path.normpath(os.path.join(relative, name)))
        manifest_folder = os.path.dirname(MANIFEST)
        for folder in (".", os.path.dirname(manifest_folder), manifest_folder):
            if not os.path.isdir(os.path.join(prefix, folder)):
                folders.append(folder)
        copy_into(staged, prefix, files)
    os.makedirs(os.path.join(prefix, manifest_folder), exist_ok=True)
    # Folders an earlier install created stay ours; files it put there that this build no longer
    # installs stay listed, so that an uninstall still removes them.
    write_manifest(prefix, set(files) | set(earlier_files) | {MANIFEST},
                   set(folders) | set(earlier_folders))
    print(f"{len(files)} files installed under {prefix}, listed in {os.path.join(prefix, MANIFEST)}")


def uninstall(prefix):
    if not os.path.exists(os.path.join(prefix, MANIFEST)):
        print(f"scripts/install: nothing to uninstall: {os.path.join(prefix, MANIFEST)} does not "
              "exist (was nelva installed under another prefix?)", file=sys.stderr)
        return 1
    files, folders = read_manifest(prefix)
    removed = 0
    for name in files:
        path = os.path.join(prefix, name)
        if os.path.islink(path) or os.path.lexists(path) and not os.path.isdir(path):
            os.remove(path)
            removed += 1
    kept = []
    # Deepest first, so that a folder is empty by the time it is reached; "." is PREFIX itself.
    paths = [os.path.normpath(os.path.join(prefix, name)) for name in folders]
    for path in sorted(paths, key=lambda p: p.count("/"), reverse=True):
        if not os.path.isdir(path):
            continue
        if os.listdir(path):
            kept.append(path)
        else:
            os.rmdir(path)
    print(f"{removed} files removed from {prefix}")
    for path in kept:
        print(f"kept {path}: it holds files that nelva's install did not put there")
    return 0


def main(argv):
    if len(argv) == 3 and argv[0] == "install":
        install(os.path.abspath(argv[1]), os.path.abspath(argv[2]))
        return 0
    if len(argv) == 2 and argv[0] == "uninstall":
        return uninstall(os.path.abspath(argv[1]))
    print("usage: install_tree.py install BUILD PREFIX | uninstall PREFIX", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
