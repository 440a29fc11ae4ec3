"""The class descriptions the stand-in answers `describe-class` with are written as the worker program
writes them: STRING() of OpenEdge's reflection enumerations, the class of an object type apart."""

import glob
import json
import os
import unittest

import kit

# Names of Progress.Reflect.DataType, ParameterMode and AccessMode members as STRING() gives them.
DATA_TYPES = {"Character", "Longchar", "Integer", "Int64", "Decimal", "Logical", "Date", "DateTime",
              "DateTimeTZ", "Handle", "COMHandle", "Memptr", "Raw", "Recid", "Rowid", "Blob", "Clob",
              "Object", "Void", "Buffer", "Table", "TableHandle", "DataSet", "DataSetHandle"}
MODES = {"Input", "Output", "InputOutput", "Return", "Buffer"}
ACCESS = {"Public", "Protected", "Private", "PackagePrivate", "PackageProtected"}


class ClassDataTest(unittest.TestCase):
    def test_types_modes_and_access_are_written_as_the_worker_writes_them(self):
        files = glob.glob(os.path.join(kit.TOOL, "data", "classes", "*.json"))
        self.assertTrue(files)
        for path in files:
            with open(path, encoding="utf-8") as f:
                desc = json.load(f)
            members = [m for kind in ("constructors", "methods", "properties", "events", "variables")
                       for m in desc.get(kind, [])]
            typed = [(m, "returnType", "returnTypeName") for m in members if "returnType" in m] + \
                    [(m, "dataType", "dataTypeName") for m in members if "dataType" in m] + \
                    [(p, "dataType", "dataTypeName") for m in members for p in m.get("parameters", [])]
            for item, key, name_key in typed:
                with self.subTest(file=os.path.basename(path), member=item["name"]):
                    self.assertIn(item[key], DATA_TYPES)
                    # The class of an object type is its own key; other types have none.
                    self.assertEqual(item[key] == "Object", bool(item[name_key]))
            for m in members:
                self.assertIn(m["access"], ACCESS)
                self.assertTrue({m.get("get", "Public"), m.get("set", "Public")} <= ACCESS)
                for p in m.get("parameters", []):
                    self.assertIn(p["mode"], MODES)


if __name__ == "__main__":
    unittest.main()
