#!/usr/bin/env python3
"""Builds an update server's tree for the launcher, to be served by nginx (HTTP) and vsftpd (FTP) from one folder.

  publish_update.py OUT --base-url URL --newest VER [--key KEY.pem] [--sha256]
                    [--package FROM TO NAME SOURCE http|ftp] ... [--repair-tree FOLDER] [--item-order N,N,...]
  publish_update.py public-key KEY.pem       prints the base64 of the raw 32-byte Ed25519 public key
  publish_update.py make-key KEY.pem         makes a new Ed25519 private key

OUT receives:
  Oribane/bin/newver1.dat       zip archive holding NewVer.xml (UTF-16 LE with its byte-order mark)
  Oribane/bin/newver.dat        zip archive holding NewVer.txt, the repair's reference list of --repair-tree
  Oribane/bin/*.dat.sig         detached Ed25519 signatures of both archives (raw 64 bytes), with --key
  Oribane/bin/ServerList.xml, Oribane/bin/Salt.xml   small placeholder files
  Oribane/version/NAME.upd      one package per --package: NAME/versionupdate.txt ("versionupdate*FROM*TO") and the
                                files of SOURCE below NAME/ (SOURCE holds bin/, music/, art/ ... as the package carries)

Each package is listed in NewVer.xml with its md5, its size in KB (rounded up) and, with --sha256, its SHA-256; an
"http" package gets httpEnable="1" and the url URL/Oribane/version/NAME.upd, an "ftp" package httpEnable="0". Items
are written in the order the packages are given, or in --item-order (indexes from 0).
"""
import argparse
import base64
import hashlib
import os
import subprocess
import sys
import zipfile

FIXED_TIME = (2026, 12, 1, 12, 0, 0)


def zip_entry(archive, name, data):
    info = zipfile.ZipInfo(name, FIXED_TIME)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0x20
    archive.writestr(info, data)


def build_package(path, name, source, from_ver, to_ver):
    with zipfile.ZipFile(path, "w") as z:
        zip_entry(z, name + "/versionupdate.txt", ("versionupdate*%s*%s" % (from_ver, to_ver)).encode())
        if source:
            for root, dirs, files in os.walk(source):
                dirs.sort()
                rel_root = os.path.relpath(root, source)
                for f in sorted(files):
                    rel = f if rel_root == "." else rel_root + "/" + f
                    with open(os.path.join(root, f), "rb") as src:
                        zip_entry(z, name + "/" + rel.replace(os.sep, "/"), src.read())


def digest_file(path, algorithm):
    h = hashlib.new(algorithm)
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            h.update(block)
    return h.hexdigest()


def quote(text):
    if any(c in text for c in '<>"'):
        raise SystemExit("publish_update: %r cannot stand in an attribute" % text)
    return '"%s"' % text


def version_list(newest, items):
    lines = ['<VersionList NewVerID=%s>' % quote(newest)]
    for item in items:
        attrs = " ".join("%s=%s" % (k, quote(str(v))) for k, v in item)
        lines.append(" <VersionItem %s/>" % attrs)
    lines.append("</VersionList>")
    return ("\ufeff" + "\r\n".join(lines) + "\r\n").encode("utf-16-le")


def repair_list(tree):
    records = []
    if tree:
        for root, dirs, files in os.walk(tree):
            dirs.sort()
            rel_root = os.path.relpath(root, tree)
            folder = "" if rel_root == "." else rel_root.replace(os.sep, "\\") + "\\"
            for f in sorted(files):
                path = os.path.join(root, f)
                size_kb = os.path.getsize(path) // 1024 + 1
                records.append("%s*%s*%s*%d" % (folder, f, digest_file(path, "md5"), size_kb))
    return ("%d\r\n" % len(records) + "".join(r + "\r\n" for r in records)).encode()


def write_list_archive(path, entry_name, data):
    with zipfile.ZipFile(path, "w") as z:
        zip_entry(z, entry_name, data)


def sign(key, path):
    subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", path, "-out", path + ".sig"],
                   check=True)


def public_key(key):
    der = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"], check=True,
                         capture_output=True).stdout
    return base64.b64encode(der[-32:]).decode()


def publish(args):
    out = args.out
    bin_dir = os.path.join(out, "Oribane", "bin")
    version_dir = os.path.join(out, "Oribane", "version")
    os.makedirs(bin_dir, exist_ok=True)
    os.makedirs(version_dir, exist_ok=True)
    items = []
    for from_ver, to_ver, name, source, transport in args.package or []:
        if transport not in ("http", "ftp"):
            raise SystemExit("publish_update: transport must be http or ftp, not %r" % transport)
        path = os.path.join(version_dir, name + ".upd")
        build_package(path, name, source if source != "-" else None, from_ver, to_ver)
        item = [("FromVerID", from_ver), ("ToVerID", to_ver), ("VerDatName", name),
                ("md5", digest_file(path, "md5")), ("size", (os.path.getsize(path) + 1023) // 1024),
                ("httpEnable", 1 if transport == "http" else 0),
                ("url", args.base_url.rstrip("/") + "/Oribane/version/" + name + ".upd")]
        if args.sha256:
            item.append(("sha256", digest_file(path, "sha256")))
        items.append(item)
    if args.item_order:
        items = [items[int(i)] for i in args.item_order.split(",")]
    write_list_archive(os.path.join(bin_dir, "newver1.dat"), "NewVer.xml", version_list(args.newest, items))
    write_list_archive(os.path.join(bin_dir, "newver.dat"), "NewVer.txt", repair_list(args.repair_tree))
    with open(os.path.join(bin_dir, "ServerList.xml"), "wb") as f:
        f.write("\ufeff<ServerList>\r\n</ServerList>\r\n".encode("utf-16-le"))
    with open(os.path.join(bin_dir, "Salt.xml"), "wb") as f:
        f.write("\ufeff<Salt Value=\"0\"/>\r\n".encode("utf-16-le"))
    for archive in ("newver1.dat", "newver.dat"):
        sig = os.path.join(bin_dir, archive + ".sig")
        if args.key:
            sign(args.key, os.path.join(bin_dir, archive))
        elif os.path.exists(sig):
            os.remove(sig)  # an old signature no longer matches


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "public-key":
        print(public_key(sys.argv[2]))
        return
    if len(sys.argv) == 3 and sys.argv[1] == "make-key":
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", sys.argv[2]], check=True)
        return
    parser = argparse.ArgumentParser(description="Builds an update server's tree for the launcher.")
    parser.add_argument("out")
    parser.add_argument("--base-url", required=True, help="scheme and host of the HTTP server, e.g. http://127.0.0.1:8080")
    parser.add_argument("--newest", required=True, help="NewVerID of the list")
    parser.add_argument("--key", help="Ed25519 private key (PEM) that signs the list archives")
    parser.add_argument("--sha256", action="store_true", help="give every item a sha256 attribute")
    parser.add_argument("--package", nargs=5, action="append", metavar=("FROM", "TO", "NAME", "SOURCE", "TRANSPORT"),
                        help="SOURCE '-' gives a package with its version record only")
    parser.add_argument("--repair-tree", help="installation whose files the repair list names")
    parser.add_argument("--item-order", help="comma-separated package indexes in list order")
    publish(parser.parse_args())


if __name__ == "__main__":
    main()
