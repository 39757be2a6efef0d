"""The test classes of the end-to-end modules, for CTest.

    e2e_classes.py DIR
        prints "module Class" for every class in DIR/test_*.py that has test
        methods (its own or a base class's), one a line.  It reads the source
        only (no import), so it needs no pyte and runs at configure time.

    e2e_classes.py --check DIR module.Class...
        imports every DIR/test_*.py with unittest's own loader and fails,
        naming it, on any test whose class is not among the given ones: the
        classes CMake registered.  This catches what the source scan cannot
        see (a test class made at run time) and a registration gone stale.
"""

import ast
import os
import sys
import unittest


def modules_in(directory):
    return sorted(name[:-3] for name in os.listdir(directory)
                  if name.startswith("test_") and name.endswith(".py"))


class Module:
    def __init__(self, directory, name):
        with open(os.path.join(directory, name + ".py"), encoding="utf-8") as f:
            tree = ast.parse(f.read(), name + ".py")
        self.name = name
        self.classes = {}  # class name -> (own test method?, base expressions)
        self.module_alias = {}  # local name -> module (import m as a)
        self.imported = {}  # local name -> (module, name) (from m import n)
        for node in tree.body:
            if isinstance(node, ast.ClassDef):
                has_tests = any(
                    isinstance(f, (ast.FunctionDef, ast.AsyncFunctionDef))
                    and f.name.startswith("test") for f in node.body)
                self.classes[node.name] = (has_tests, node.bases)
            elif isinstance(node, ast.Import):
                for a in node.names:
                    self.module_alias[a.asname or a.name] = a.name
            elif isinstance(node, ast.ImportFrom) and node.module:
                for a in node.names:
                    self.imported[a.asname or a.name] = (node.module, a.name)

    def resolve(self, base):
        """(module, class) that a base-class expression names, or None."""
        if isinstance(base, ast.Name):
            if base.id in self.classes:
                return (self.name, base.id)
            return self.imported.get(base.id)
        if isinstance(base, ast.Attribute) and isinstance(base.value, ast.Name):
            module = self.module_alias.get(base.value.id)
            return (module, base.attr) if module else None
        return None


def test_classes(directory):
    modules = {m: Module(directory, m) for m in modules_in(directory)}

    def has_tests(key, seen=()):
        module = modules.get(key[0])
        if module is None or key[1] not in module.classes or key in seen:
            return False
        own, bases = module.classes[key[1]]
        return own or any(has_tests(module.resolve(b), seen + (key,))
                          for b in bases if module.resolve(b))

    return [(m, c) for m in modules for c in modules[m].classes
            if has_tests((m, c))]


def loaded_classes(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from loaded_classes(item)
        else:
            yield "%s.%s" % (type(item).__module__, type(item).__name__)


def check(directory, registered):
    sys.path.insert(0, directory)
    loader = unittest.TestLoader()
    missing = set()
    for name in modules_in(directory):
        suite = loader.loadTestsFromName(name)
        missing |= set(loaded_classes(suite)) - set(registered)
    for name in sorted(missing):
        print("%s has tests that CTest does not run: build again so that "
              "CMake registers it; if that does not help, define it with a "
              "class statement in its own module, which is what CMake reads"
              % name)
    if not missing:
        print("every end-to-end test class is registered (%d)"
              % len(registered))
    return 1 if missing else 0


def main(argv):
    if len(argv) >= 2 and argv[0] == "--check":
        return check(argv[1], argv[2:])
    if len(argv) == 1:
        for module, cls in test_classes(argv[0]):
            print(module, cls)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
