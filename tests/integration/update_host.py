"""The local update host of the updater's tests: a key pair that signs packages, a certificate
for 127.0.0.1 and a port, made once for a folder and kept there, and the HTTPS server
(tests/support/update_server.py) that serves a folder of files on that port.

API
---
UpdateHost(folder)                  the keys in folder/keys, made on first use
    .cert / .key                    the server's certificate and its private key (PEM)
    .port                           the port the builds name; moved to a free one when taken
    .pubkey                         base64 of the minisign public-key file, as a build takes it
    .build_settings()               the CMake settings of a program that trusts this host
    .sign(file, version)            signs file for that version; base64 of the signature file
    .manifest(file, version, ...)   the update manifest offering that file, signed
Server(host, root, lifetime)        serves root until .close() (also a context manager)
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import sys

import harness

SERVER = os.path.join(harness.SOURCE_DIR, "tests", "support", "update_server.py")


def _run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _port_is_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


class UpdateHost:
    def __init__(self, folder):
        keys = os.path.join(folder, "keys")
        self.cert = os.path.join(keys, "cert.pem")
        self.key = os.path.join(keys, "key.pem")
        self.secret = os.path.join(keys, "update.key")
        public = os.path.join(keys, "update.pub")
        settings = os.path.join(keys, "settings.json")
        if not os.path.exists(settings):
            shutil.rmtree(keys, ignore_errors=True)
            os.makedirs(keys)
            _run("minisign", "-G", "-W", "-p", public, "-s", self.secret)
            _run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-days", "3650", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                 "-keyout", self.key, "-out", self.cert)
            with open(settings, "w") as f:
                json.dump({"port": _free_port()}, f)
        with open(settings) as f:
            self.port = json.load(f)["port"]
        if not _port_is_free(self.port):
            # Another program took it since: the builds move to a free one.
            self.port = _free_port()
            with open(settings, "w") as f:
                json.dump({"port": self.port}, f)
        with open(public, "rb") as f:
            self.pubkey = base64.b64encode(f.read()).decode()

    def build_settings(self):
        return [f"-DTARVELIN_UPDATE_HOST=127.0.0.1:{self.port}", f"-DTARVELIN_UPDATE_PUBKEY={self.pubkey}",
                f"-DTARVELIN_UPDATE_CA_FILE={self.cert}"]

    def sign(self, file, version):
        _run("minisign", "-S", "-s", self.secret, "-m", file, "-x", file + ".minisig", "-t", f"version:{version}")
        with open(file + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def manifest(self, file, version, signed_as=None, route="slow", **fields):
        """The manifest that offers `file` (served from the root's top) as `version`."""
        return {"version": version, **fields, "platforms": {"linux-x86_64": {
            "url": f"https://127.0.0.1:{self.port}/{route}/{os.path.basename(file)}",
            "signature": self.sign(file, signed_as or version),
        }}}


class Server:
    def __init__(self, host, root, lifetime):
        self.process = subprocess.Popen(
            [sys.executable, SERVER, "--root", root, "--cert", host.cert, "--key", host.key,
             "--port", str(host.port), "--lifetime", str(lifetime)],
            stdout=subprocess.PIPE, text=True)
        if not self.process.stdout.readline().startswith("PORT "):
            self.close()
            raise RuntimeError("the test update server did not start (is the port taken?)")

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
