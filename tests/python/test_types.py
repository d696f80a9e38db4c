"""The type stub installed with the package names what the package has."""

import ast
import inspect
import os

import crustdens


def stub_functions():
    path = os.path.join(os.path.dirname(crustdens.__file__), "__init__.pyi")
    assert os.path.exists(os.path.join(os.path.dirname(path), "py.typed"))
    with open(path) as f:
        tree = ast.parse(f.read())
    functions = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    classes = {node.name for node in tree.body if isinstance(node, ast.ClassDef)}
    return functions, classes


def test_the_stub_has_every_function_with_its_parameters_and_defaults():
    functions, classes = stub_functions()
    assert classes == {"Error"}
    public = {name for name in crustdens.__all__ if callable(getattr(crustdens, name)) and name != "Error"}
    assert set(functions) == public
    for name, node in functions.items():
        runtime = inspect.signature(getattr(crustdens, name)).parameters
        args = node.args.args
        assert [a.arg for a in args] == list(runtime), name
        # A default in the stub exactly where the function has one.
        with_default = [p for p, v in runtime.items() if v.default is not inspect.Parameter.empty]
        assert [a.arg for a in args[len(args) - len(node.args.defaults):]] == with_default, name
