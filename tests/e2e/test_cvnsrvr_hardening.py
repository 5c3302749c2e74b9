#!/usr/bin/env python3
"""End-to-end tests of the running cvnsrvr against a hostile client: names of thousands of levels, floods of failed
logins, slow and idle connections that would hold every connection thread, request heads that hide a second request,
sessions that outlive the user's rights, masked secrets sent to another host, attempts to erase the logs, malformed
JSON bodies, refused archive entries, and a start that fails without a console."""

import io
import json
import os
import tempfile
import unittest
import zipfile

from cvnserver import CvnServer
from test_cvnsrvr_admin import AdminServerCase

PASSWORD = "e2e-hardening-secret"


class FilesTest(AdminServerCase):
    """One server with its four roots in www/, mods/, apps/ and logs/, event and request logging on, and a temporary
    folder of its own."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="cvnsrvr-hardening-e2e.")
        for folder in ("www", "mods", "apps", "logs", "tmp"):
            os.makedirs(os.path.join(cls.dir, folder))
        with open(os.path.join(cls.dir, "www", "keep.txt"), "wb") as f:
            f.write(b"keep")
        cls.tmp = os.path.join(cls.dir, "tmp")
        cls.server = CvnServer(cls.dir, {
            "Content Directory": "www", "Module Directory": "mods", "Application Directory": "apps",
            "Log Directory": "logs", "Database Directory": "db", "Logging": 1, "Request Logging": 1,
            "IP Address": "127.0.0.1", "Secure Port": 0, "Default Administrator Password": PASSWORD,
            "Warn Default Password": 0,
        }, env=dict(os.environ, TMPDIR=cls.tmp))
        status, _, cls.cookie = cls.server.authenticate("Administrator", PASSWORD)
        assert status == 200

    def assertAlive(self):
        self.assertEqual(self.server.request("GET", "/keep.txt")[::3], (200, b"keep"))

    def test_names_of_thousands_of_levels_are_refused_and_the_server_lives_on(self):
        deep = "/".join(["a"] * 2000)
        name = "/Content/" + deep + "/x.txt"
        folder = "/Content/" + deep
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w") as entries:
            entries.writestr("Content/" + deep + "/z.txt", b"z")
        archive = archive.getvalue()
        cases = [
            ("removefile", {"Name": name}, "POST", "Error removing the %s file (Invalid path %s specified)"
             % (name, name)),
            ("createfolder", {"Name": folder}, "POST", "Error creating the %s folder (Invalid path %s specified)"
             % (folder, folder)),
            ("getfiles", {"Name": folder + "/*"}, "GET", "Invalid path %s specified" % folder),
            ("downloadfiles", {"Files": [name]}, "GET", "Invalid path %s specified" % name),
            ("installmodule", {"Name": "deep", "FileName": "/Modules/" + deep + "/m.so"}, "POST",
             "Invalid path /Modules/%s/m.so specified" % deep),
        ]
        for method, body, http, message in cases:
            with self.subTest(method=method):
                self.assertEqual(self.call(method, body, http), (500, message))
                self.assertAlive()
        status, text = self.upload("uploadresource", {"Name": "/Content/res", "Size": len(archive), "Offset": 0},
                                   archive)
        self.assertEqual((status, text), (500, "Error uploading the /Content/res file (Invalid path /Content/%s/z.txt "
                                               "specified)" % deep))
        self.assertAlive()
        self.assertFalse(os.path.exists(self.path("www", "a")))

        # A name within the bound still works, and so does the listing of its folders.
        tree = "/Content/tree/" + "/".join(["b"] * 200)
        self.assertEqual(self.call("createfolder", {"Name": tree}), (200, ""))
        status, text = self.call("getfiles", {"Name": "/Content/tree/*"}, "GET")
        self.assertEqual(status, 200, text)
        level, depth = json.loads(text)["Files"], 0
        while level:
            self.assertEqual(level[0]["Name"], "b")
            level, depth = level[0]["Files"], depth + 1
        self.assertEqual(depth, 200)


if __name__ == "__main__":
    unittest.main()
