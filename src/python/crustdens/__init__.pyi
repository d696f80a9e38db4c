# Types of the package crustdens (see its docstrings for what each returns).
import os
from typing import Callable, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt
import xarray as xr

__version__: str

class Error(Exception):
    """An input the program refuses, with the program's message."""

_Path = Union[str, bytes, os.PathLike]
_Relief = Union[
    None,
    _Path,
    xr.DataArray,
    Tuple[npt.ArrayLike, npt.ArrayLike, npt.ArrayLike],
]
_Model = Union[None, _Path, Tuple[_Path, _Path], xr.Dataset]
_Region = Union[None, str, Tuple[float, float, float, float], Sequence[float]]

def open_relief(path: _Path, variable: Optional[str] = ...) -> xr.DataArray: ...
def run(
    density: Literal["topo", "crust"],
    relief: _Relief = ...,
    model: _Model = ...,
    include: Sequence[str] = ...,
    exclude: Sequence[str] = ...,
    legacy: bool = ...,
    threads: int = ...,
    memory_limit: Optional[int] = ...,
    progress: Optional[Callable[[float], Optional[bool]]] = ...,
    registration: Optional[Literal["gridline", "pixel"]] = ...,
    region: _Region = ...,
) -> xr.Dataset: ...
def crust1() -> xr.Dataset: ...
