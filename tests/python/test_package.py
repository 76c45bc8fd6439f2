"""The package as a host's tools see it: every public member says what it does, and the type
stub names everything the module offers."""
import ast
import os

import tavrine

STUB = os.path.join(os.path.dirname(tavrine.__file__), "__init__.pyi")


def public_members(cls):
    return {k: v for k, v in vars(cls).items() if not k.startswith("_")}


def own_doc(obj):
    """The docstring without the signature line pybind11 puts first."""
    doc = (getattr(obj, "__doc__", None) or "").strip()
    first, _, rest = doc.partition("\n")
    return rest.strip() if "(" in first and first.split("(")[0].isidentifier() else doc


def test_every_public_method_and_property_has_a_docstring():
    undocumented = []
    for cls in (tavrine.Resize, tavrine.cJpeg, tavrine.cImage, tavrine.Picture):
        undocumented += ["%s.%s" % (cls.__name__, k) for k, v in public_members(cls).items()
                         if not own_doc(v)]
    undocumented += [k for k in tavrine.__all__
                     if callable(getattr(tavrine, k)) and not own_doc(getattr(tavrine, k))]
    assert not undocumented


def test_the_stub_names_every_public_class_member_and_function():
    tree = ast.parse(open(STUB, encoding="utf-8").read())
    stubbed = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            stubbed[node.name] = {n.target.id if isinstance(n, ast.AnnAssign) else n.name
                                  for n in node.body
                                  if isinstance(n, (ast.FunctionDef, ast.AnnAssign))}
        elif isinstance(node, ast.FunctionDef):
            stubbed[node.name] = set()
        elif isinstance(node, ast.AnnAssign):
            stubbed[node.target.id] = set()
    missing = [k for k in tavrine.__all__ if k not in stubbed]
    for k in tavrine.__all__:
        value = getattr(tavrine, k)
        if isinstance(value, type) and k in stubbed and k != "Error":
            missing += ["%s.%s" % (k, m) for m in public_members(value) if m not in stubbed[k]]
    assert not missing


def test_help_on_a_method_explains_its_arguments():
    text = tavrine.Resize.OutputSpic.__doc__
    for name in ("strOutputPic", "W", "h", "lngType"):
        assert name in own_doc(tavrine.Resize.OutputSpic), name
    assert "size mode" in text
