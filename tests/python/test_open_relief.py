"""open_relief: relief grid files as xarray.DataArray, and its errors."""

import math
import os

import numpy as np
import pytest

import crustdens


def write(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    return str(path)


def test_esri_ascii_grid_is_read_as_pixels_from_the_south(tmp_path):
    # Three columns, two rows; the first line of values is the northern row.
    path = write(
        tmp_path,
        "r.asc",
        "ncols 3\nnrows 2\nxllcorner 10\nyllcorner 20\ncellsize 0.5\nNODATA_value -9999\n"
        "1 2 -9999\n4 5 6\n",
    )
    relief = crustdens.open_relief(path)
    assert relief.dims == ("lat", "lon")
    assert relief.dtype == np.float32
    assert relief.attrs["registration"] == "pixel"
    assert relief.attrs["units"] == "m"
    # Pixel centres: half a cell inside the lower-left corner.
    np.testing.assert_array_equal(relief["lon"].values, [10.25, 10.75, 11.25])
    np.testing.assert_array_equal(relief["lat"].values, [20.25, 20.75])
    np.testing.assert_array_equal(relief.values[0], [4, 5, 6])
    assert relief.values[1, 0] == 1 and relief.values[1, 1] == 2
    assert math.isnan(relief.values[1, 2])


def test_surfer_text_grid_is_read_on_grid_lines(tmp_path):
    path = write(tmp_path, "r.grd", "DSAA\n3 2\n0 1\n40 41\n-5 7\n-5 0 1\n2 3 7\n")
    relief = crustdens.open_relief(os.fspath(path))
    assert relief.attrs["registration"] == "gridline"
    np.testing.assert_array_equal(relief["lon"].values, [0, 0.5, 1])
    np.testing.assert_array_equal(relief["lat"].values, [40, 41])
    np.testing.assert_array_equal(relief.values, [[-5, 0, 1], [2, 3, 7]])


def test_a_missing_file_raises_os_error_with_its_path(tmp_path):
    missing = str(tmp_path / "missing.nc")
    with pytest.raises(OSError) as raised:
        crustdens.open_relief(missing)
    assert raised.value.filename == missing
    assert raised.value.errno == 2
    assert "Error by opening file " + missing + ": No such file or directory" in str(raised.value)


def test_a_refused_grid_raises_the_programs_message(tmp_path):
    # Heights of 25 km: no relief of the Earth.
    path = write(tmp_path, "high.grd", "DSAA\n2 2\n0 1\n0 1\n0 25000\n0 1\n2 25000\n")
    with pytest.raises(crustdens.Error) as raised:
        crustdens.open_relief(path)
    assert str(raised.value).startswith("Grid file " + path + " cannot be used: its heights reach from 0 m to 25000 m")
    # A file in no format.
    other = write(tmp_path, "notes.txt", "not a grid\n")
    with pytest.raises(crustdens.Error, match="is in none of the formats"):
        crustdens.open_relief(other)


@pytest.mark.parametrize("path, variable", [(3, None), ("r.grd", 5)])
def test_arguments_of_the_wrong_type_raise_type_error(path, variable):
    with pytest.raises(TypeError):
        crustdens.open_relief(path, variable)


ETOPO60 = "/usr/share/ferret-vis/data/etopo60.cdf"


def ncdump_values(path, variable, dtype=np.float32):
    """The values of a variable as ncdump prints them (9 digits: every float
    back bit for bit), a reading independent of the module."""
    import re
    import subprocess

    text = subprocess.run(
        ["ncdump", "-p", "9,17", "-v", variable, path], check=True, capture_output=True, text=True
    ).stdout
    data = text[text.index("data:") :]
    body = data[data.index(variable + " =") + len(variable) + 2 : data.rindex(";")]
    return np.array([float(v) for v in re.split(r"[,\s]+", body.strip()) if v], dtype=dtype)


@pytest.mark.skipif(not os.path.exists(ETOPO60), reason="ferret-datasets is not installed")
def test_etopo60_holds_the_files_nodes():
    # The real 1 degree relief: pixel-registered, 360 x 180 nodes stored
    # from the south, every node as the file holds it.
    relief = crustdens.open_relief(ETOPO60)
    assert relief.shape == (180, 360)
    assert relief.attrs["registration"] == "pixel"
    assert relief.attrs["format"] == "netCDF grid"
    np.testing.assert_array_equal(relief["lat"].values, np.arange(-89.5, 90.0, 1.0))
    np.testing.assert_array_equal(relief["lon"].values, ncdump_values(ETOPO60, "ETOPO60X", np.float64))
    np.testing.assert_array_equal(relief.values.ravel(), ncdump_values(ETOPO60, "ROSE"))
