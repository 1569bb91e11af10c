"""The package as users see it: the stubs list exactly what the module has, with the same parameter names, and
every call carries a docstring."""

import ast
import inspect
import pathlib
import re

import p3

STUBS = pathlib.Path(p3.__file__).with_name("__init__.pyi")


def stub_tree():
    return ast.parse(STUBS.read_text())


def public(names):
    return {n for n in names if not n.startswith("_")}


def test_the_package_is_typed():
    assert pathlib.Path(p3.__file__).with_name("py.typed").exists()
    assert pathlib.Path(p3.__file__).with_name("math.pyi").exists()
    assert pathlib.Path(p3.__file__).with_name("dask.pyi").exists()


def test_the_stubs_name_every_public_name_and_no_other():
    tree = stub_tree()
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets)
        elif isinstance(node, ast.ImportFrom) and node.module is None:
            names.update(a.asname or a.name for a in node.names)
    names -= {"Float64Array", "Rows", "BufferKind"}
    assert names == public(dir(p3)) - {"annotations"}


def signature_names(doc):
    """The parameter names of the first signature line pybind11 writes into a docstring."""
    line = doc.splitlines()[0] if not doc.startswith("Overloaded") else doc.splitlines()[2]
    inside = re.search(r"\((.*)\)", line).group(1)
    return [n for n in re.findall(r"(?:^|, )(\w+): ", inside) if n != "self"]


def test_stub_parameters_match_the_module_and_every_call_has_a_docstring():
    classes = {node.name: node for node in stub_tree().body if isinstance(node, ast.ClassDef)}
    functions = {node.name: node for node in stub_tree().body if isinstance(node, ast.FunctionDef)}
    for name, node in functions.items():
        doc = getattr(p3, name).__doc__
        stubbed = [a.arg for a in node.args.args]
        assert signature_names(doc) == stubbed or "Overloaded" in doc, name
        assert len(doc.splitlines()) > 1 and doc.splitlines()[-1].strip(), f"{name} has no docstring"
    for cls_name, node in classes.items():
        cls = getattr(p3, cls_name)
        for item in node.body:
            if not isinstance(item, ast.FunctionDef) or item.name.startswith("__"):
                continue
            member = inspect.getattr_static(cls, item.name)
            doc = (member.fget if isinstance(member, property) else getattr(cls, item.name)).__doc__ or ""
            assert doc.strip(), f"{cls_name}.{item.name} has no docstring"
            if callable(getattr(cls, item.name)) and not isinstance(member, property):
                stubbed = [a.arg for a in item.args.args if a.arg != "self"]
                assert signature_names(doc) == stubbed or "Overloaded" in doc, f"{cls_name}.{item.name}"


def test_the_dask_stubs_match_the_module_and_every_call_has_a_docstring():
    tree = ast.parse(STUBS.with_name("dask.pyi").read_text())
    nodes = {node.name: node for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert set(nodes) == set(p3.dask.__all__)
    for name, node in nodes.items():
        value = getattr(p3.dask, name)
        assert (value.__doc__ or "").strip(), f"p3.dask.{name} has no docstring"
        if isinstance(node, ast.FunctionDef):
            assert [a.arg for a in node.args.args] == list(inspect.signature(value).parameters), name
