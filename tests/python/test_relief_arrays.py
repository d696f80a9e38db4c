"""crustdens.run over a relief given as arrays: the numbers of the same relief
read from its file, bit for bit, and the refusals of arrays that are no
relief grid."""

import os
import subprocess
import sys

import numpy as np
import pytest
import xarray as xr

import crustdens
from test_open_relief import ncdump_values
from test_run import LAYERS, command_line, place

ETOPO60 = "/usr/share/ferret-vis/data/etopo60.cdf"
ETOPO20 = "/usr/share/ferret-vis/data/etopo20.cdf"
# The coordinate variables of the ETOPO files.
COORDINATES = {ETOPO60: ("ETOPO60X", "ETOPO60Y"), ETOPO20: ("ETOPO20X1_1081", "ETOPO20Y")}
needs_etopo = pytest.mark.skipif(not os.path.exists(ETOPO20), reason="ferret-datasets is not installed")


def write_netcdf(path, lon, lat, z, units="m", fill=None):
    """A netCDF grid made by ncgen from the numbers given (z[i, j] at
    lon[j], lat[i]; NaN written as the fill value)."""
    numbers = lambda values: ", ".join("%.17g" % v for v in values)
    heights = np.where(np.isnan(z), fill if fill is not None else np.nan, z).astype(np.float32)
    cdl = (
        "netcdf relief {\ndimensions:\n lon = %d ;\n lat = %d ;\nvariables:\n"
        ' double lon(lon) ;\n  lon:units = "degrees_east" ;\n'
        ' double lat(lat) ;\n  lat:units = "degrees_north" ;\n'
        ' float z(lat, lon) ;\n  z:units = "%s" ;\n' % (len(lon), len(lat), units)
    )
    if fill is not None:
        cdl += "  z:_FillValue = %.1ff ;\n" % fill
    cdl += "data:\n lon = %s ;\n lat = %s ;\n z = %s ;\n}\n" % (
        numbers(lon), numbers(lat), ", ".join("%.9g" % v for v in heights.ravel()))
    source = str(path) + ".cdl"
    with open(source, "w") as f:
        f.write(cdl)
    subprocess.run(["ncgen", "-o", str(path), source], check=True)
    return str(path)


def small_relief():
    """A gridline relief of 21 x 17 nodes every half degree over 40 cells of
    the model, sea and land, two nodes blank."""
    lon = np.arange(21) * 0.5 + 2.0
    lat = np.arange(17) * 0.5 + 40.0
    glon, glat = np.meshgrid(lon, lat)
    z = (1500.0 * np.sin(glon) * np.cos(0.7 * glat) + 300.0 * (glon - 6.0)).astype(np.float32)
    z[3, 4] = z[10, 15] = np.nan
    return lon, lat, z


@pytest.fixture(scope="module")
def small_nc(tmp_path_factory):
    lon, lat, z = small_relief()
    return write_netcdf(tmp_path_factory.mktemp("relief") / "small.nc", lon, lat, z, fill=-9999.0)


@pytest.fixture(scope="module")
def esri_pixels(tmp_path_factory):
    # A pixel-registered ESRI ASCII grid of 1/12 degree: a spacing whose
    # nodes' coordinates do not give back the reader's origin bit for bit.
    rows = []
    for i in range(30):
        rows.append(" ".join("%d" % (((i * 37 + j * 11) % 97) * 40 - 1500) for j in range(48)))
    path = tmp_path_factory.mktemp("relief") / "pixels.asc"
    path.write_text("ncols 48\nnrows 30\nxllcorner -3\nyllcorner 51\ncellsize 0.083333333333333\n"
                    "NODATA_value -9999\n" + "\n".join(rows) + "\n")
    return str(path)


def assert_same_run(given, expected):
    for name in expected.data_vars:
        np.testing.assert_array_equal(given[name].values, expected[name].values, err_msg=name)
    for key in ("volume_weighted_density", "average_density", "cells_written", "cells_not_covered", "pairs_read"):
        assert given.attrs.get(key) == expected.attrs.get(key), key


def forms(relief, path):
    """The array forms of one relief: open_relief's DataArray, its latitudes
    from the north, its values in C order, and for a netCDF file the tuple
    of the file's own coordinate variables with the values."""
    yield "open_relief", relief
    yield "north_up", relief.isel(lat=slice(None, None, -1))
    yield "c_order", relief.copy(data=np.ascontiguousarray(relief.values))
    if path.endswith((".nc", ".cdf")):
        lon_name, lat_name = COORDINATES.get(path, ("lon", "lat"))
        yield "tuple", (ncdump_values(path, lon_name, np.float64), ncdump_values(path, lat_name, np.float64),
                        relief.values)


@pytest.mark.parametrize("density", ["topo", "crust"])
@pytest.mark.parametrize("which", ["small_nc", "esri_pixels", "etopo60", "etopo20"])
def test_every_array_form_gives_the_files_numbers(request, which, density):
    if which.startswith("etopo"):
        if not os.path.exists(ETOPO20):
            pytest.skip("ferret-datasets is not installed")
        path = ETOPO60 if which == "etopo60" else ETOPO20
    else:
        path = request.getfixturevalue(which)
    from_file = crustdens.run(density, relief=path, threads=2)
    assert from_file.attrs["cells_written"] > 0
    relief = crustdens.open_relief(path)
    for name, form in forms(relief, path):
        given = crustdens.run(density, relief=form, threads=2)
        assert_same_run(given, from_file)
        assert given.attrs["messages"] == from_file.attrs["messages"], name


@needs_etopo
@pytest.mark.parametrize("density", ["topo", "crust"])
def test_the_tuple_form_gives_the_command_lines_columns(tmp_path, density):
    data, volume, _ = command_line(tmp_path, density, ETOPO20)
    lon, lat = (ncdump_values(ETOPO20, name, np.float64) for name in COORDINATES[ETOPO20])
    values = crustdens.open_relief(ETOPO20).values
    ds = crustdens.run(density, relief=(lon, lat, values))
    assert ds.attrs["cells_written"] == len(data)
    # Each column of the files as text against the module's float64 values
    # formatted as the files format them.
    columns = np.array([line.split() for line in data])
    cells = [place(ds, float(x), float(y)) for x, y in columns[:, :2]]
    rows, cols = (np.array(k) for k in zip(*cells))
    np.testing.assert_array_equal(np.char.mod("%.3f", ds["bot_water"].values[rows, cols]), columns[:, 2])
    np.testing.assert_array_equal(np.char.mod("%.3f", ds["density"].values[rows, cols]), columns[:, 3])
    if volume:
        fields = np.array([line.split() for line in volume])
        np.testing.assert_array_equal(fields[:, :2], columns[:, :2])
        for j, name in enumerate(LAYERS):
            np.testing.assert_array_equal(np.char.mod("%.1f", ds["vol_" + name].values[rows, cols]), fields[:, 2 + j],
                                          err_msg=name)


@needs_etopo
def test_the_legacy_rule_over_an_array_is_the_legacy_rule_over_the_file():
    # The earlier rule sees a global grid as stored: no columns presented.
    relief = crustdens.open_relief(ETOPO60)
    assert_same_run(crustdens.run("topo", relief=relief, legacy=True), crustdens.run("topo", relief=ETOPO60, legacy=True))


def test_where_the_store_reads_the_nodes(small_nc):
    relief = crustdens.open_relief(small_nc)
    assert relief.values.flags["F_CONTIGUOUS"]
    lon, lat, z = relief["lon"].values, relief["lat"].values, relief.values
    cases = [
        (relief, "borrowed"),
        (relief.rename(lat="y", lon="x"), "borrowed"),
        # A dimension of length 1 besides (a time) is none of the grid's.
        (relief.expand_dims(time=1), "borrowed"),
        # A C-ordered (lon, lat) array: each longitude's column is contiguous.
        (xr.DataArray(np.ascontiguousarray(z.T), dims=("longitude", "latitude"),
                      coords={"longitude": lon, "latitude": lat}), "borrowed"),
        ((lon, lat, z), "borrowed"),
        ((lon, lat, np.ascontiguousarray(z)), "copied"),
        # North up: the reversed view's columns still run from the south.
        ((lon, lat[::-1], z[::-1]), "borrowed"),
        ((lon, lat[::-1], np.ascontiguousarray(z[::-1])), "copied"),
        ((lon, lat, z.astype(np.float64)), "copied"),
    ]
    expected = crustdens.run("topo", relief=small_nc)
    for form, nodes in cases:
        given = crustdens.run("topo", relief=form)
        assert given.attrs["relief_nodes"] == nodes, form
        assert_same_run(given, expected)
    # Integer heights are converted exactly, before the run.
    whole = np.where(np.isnan(z), 0.0, np.round(z))
    given = crustdens.run("topo", relief=(lon, lat, np.asfortranarray(whole, dtype=np.int16)))
    assert given.attrs["relief_nodes"] == "copied"
    assert_same_run(given, crustdens.run("topo", relief=(lon, lat, whole.astype(np.float32))))
    assert "relief_nodes" not in expected.attrs
    # Kilometres are converted on their way into the store.
    km = crustdens.run("topo", relief=(relief / 1000.0).assign_attrs(units="km"))
    assert km.attrs["relief_nodes"] == "copied"
    np.testing.assert_allclose(km["density"].values, expected["density"].values, rtol=1e-6)


def test_heights_in_other_units_are_converted_as_the_reader_converts_them(tmp_path):
    lon, lat, z = small_relief()
    km = (z / 1000.0).astype(np.float32)
    path = write_netcdf(tmp_path / "km.nc", lon, lat, km, units="km")
    from_file = crustdens.run("topo", relief=path)
    given = xr.DataArray(km, dims=("lat", "lon"), coords={"lat": lat, "lon": lon}, attrs={"units": "km"})
    assert_same_run(crustdens.run("topo", relief=given), from_file)
    # Without its units the relief is taken as metres: the warning says so.
    bare = crustdens.run("topo", relief=(lon, lat, km))
    assert "all lie within -12 m .. 12 m" in bare.attrs["messages"]
    assert "all lie within" not in from_file.attrs["messages"]
    with pytest.raises(ValueError, match="furlong"):
        crustdens.run("topo", relief=given.assign_attrs(units="furlong"))


def test_coordinates_a_hair_off_are_taken_as_the_reader_takes_them(tmp_path):
    # Every node 1e-12 degree east and north: a file with those coordinates
    # and the same arrays give the same numbers, and the registration rule
    # still finds the pixels of a 1 degree grid.
    lon = np.arange(30) + 0.5 + 1e-12
    lat = np.arange(20) + 30.5 + 1e-12
    z = (np.add.outer(np.arange(20) * 97.0, np.arange(30) * 41.0) % 4000.0 - 1000.0).astype(np.float32)
    path = write_netcdf(tmp_path / "moved.nc", lon, lat, z)
    assert crustdens.open_relief(path).attrs["registration"] == "pixel"
    from_file = crustdens.run("crust", relief=path)
    given = crustdens.run("crust", relief=(lon, lat, z))
    assert_same_run(given, from_file)
    assert from_file.attrs["cells_written"] == 600 and from_file.attrs["cells_not_covered"] == 64800 - 600
    # Stated otherwise, the registration is the one stated.
    gridline = crustdens.run("crust", relief=(lon, lat, z), registration="gridline")
    assert gridline.attrs["cells_written"] < 600


def test_a_cut_out_relief_is_placed_by_its_coordinates():
    # A region cut from open_relief's DataArray keeps the attributes of the
    # whole grid; its coordinates place it, not those attributes.
    relief = crustdens.open_relief("/usr/share/ferret-vis/data/etopo60.cdf") if os.path.exists(ETOPO60) else None
    if relief is None:
        pytest.skip("ferret-datasets is not installed")
    region = relief.isel(lat=slice(100, 140), lon=slice(10, 90))
    given = crustdens.run("topo", relief=region)
    bare = crustdens.run("topo", relief=(region["lon"].values, region["lat"].values, region.values))
    assert_same_run(given, bare)
    assert given.attrs["cells_not_covered"] == 64800 - 40 * 80


def bad_reliefs():
    lon, lat, z = small_relief()
    glon, glat = np.meshgrid(lon, lat)
    curvilinear = xr.DataArray(z, dims=("y", "x"), coords={"lon": (("y", "x"), glon), "lat": (("y", "x"), glat)})
    irregular = lon.copy()
    irregular[7] += 0.2
    return [
        pytest.param((glon, glat, z), "coordinates must be 1-D", id="2d_coordinates"),
        pytest.param(curvilinear, "no 1-D coordinate", id="2d_coordinates_dataarray"),
        pytest.param((irregular, lat, z), "longitude coordinate is irregular: its step after node 6", id="irregular"),
        pytest.param((lon, lat, np.full_like(z, np.nan)), "holds no height", id="nan_only"),
        pytest.param((lon, lat, z.astype(np.complex64)), "must be real numbers, not complex64", id="complex"),
        pytest.param((lon, lat, z.astype(str)), "must be real numbers", id="strings"),
        pytest.param((lon, lat, z[:, :-1]), "its values are 17 x 20", id="shape"),
        pytest.param((lon, lat, z[0]), "must be a 2-D array", id="one_row"),
        pytest.param((lon[::-1], lat, z[:, ::-1]), "runs from east to west", id="east_to_west"),
        pytest.param((lon * 100.0, lat, z), "longitudes lie outside -360..720", id="projected"),
        pytest.param(xr.DataArray(np.stack([z, z]), dims=("t", "lat", "lon"), coords={"lat": lat, "lon": lon}),
                     "must be a 2-D array, not 3-D", id="3d"),
        pytest.param(xr.DataArray(z, dims=("lat", "lon"), coords={"lat": lat, "lon": ("lon", lon * 1e5, {"units": "m"})}),
                     'longitude coordinate lon is in "m", not degrees', id="metres"),
    ]


@pytest.mark.parametrize("relief, message", bad_reliefs())
def test_an_array_that_is_no_relief_grid_raises_value_error(tmp_path, monkeypatch, relief, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError) as raised:
        crustdens.run("topo", relief=relief)
    assert str(raised.value).startswith("Grid file relief array cannot be used: ")
    assert message in str(raised.value)
    assert os.listdir(tmp_path) == []


def test_an_array_beyond_the_earths_relief_is_refused_as_a_file_is(tmp_path):
    lon, lat, z = small_relief()
    with pytest.raises(crustdens.Error, match="^Grid file relief array cannot be used: its heights reach from"):
        crustdens.run("topo", relief=(lon, lat, z * 1000.0))
    with pytest.raises(ValueError, match='registration must be "gridline" or "pixel"'):
        crustdens.run("topo", relief=(lon, lat, z), registration="corner")
    with pytest.raises(ValueError, match="registration is for a relief given as arrays"):
        crustdens.run("topo", registration="pixel")


def test_the_memory_limit_bounds_a_copy_and_not_an_array_read_in_place():
    lon, lat, z = small_relief()
    borrowed = np.asfortranarray(z)
    expected = crustdens.run("topo", relief=(lon, lat, borrowed))
    assert_same_run(crustdens.run("topo", relief=(lon, lat, borrowed), memory_limit=1000), expected)
    # 21 x 17 nodes need 1.4 KB of column store.
    with pytest.raises(crustdens.Error, match="^Grid file relief array cannot be used: there is not enough memory"):
        crustdens.run("topo", relief=(lon, lat, np.ascontiguousarray(z)), memory_limit=1000)


MEASURE_PEAK = """
import sys
import numpy as np
import crustdens


def peak():
    # The high-water mark of this process's own memory (VmHWM, kB): unlike
    # ru_maxrss it does not carry the forking parent's over the exec.
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM:"))


ny, nx = 4001, 8001
lon, lat = np.linspace(-180.0, 180.0, nx), np.linspace(-90.0, 90.0, ny)
z = np.empty((ny, nx), dtype=np.float32, order=sys.argv[1])
# Filled in place: no temporary of the grid's size raises the peak first.
z[...] = (np.sin(np.radians(3.0 * lon)) * 3000.0).astype(np.float32)[None, :]
z *= np.cos(np.radians(lat)).astype(np.float32)[:, None]
before = peak()
ds = crustdens.run("topo", relief=(lon, lat, z), threads=2)
print(ds.attrs["relief_nodes"], peak() - before, z.nbytes)
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="no /proc to read the peak memory from")
@pytest.mark.parametrize("order, nodes", [("F", "borrowed"), ("C", "copied")])
def test_an_array_read_in_place_takes_no_second_copy_of_its_nodes(order, nodes):
    # The process's peak memory across the run, in a process of its own: a
    # relief of 122 MiB read in place adds well under half its size (the
    # run's own workspace, some 25 MB), one converted into the store adds
    # at least its size.
    done = subprocess.run([sys.executable, "-c", MEASURE_PEAK, order], check=True, capture_output=True, text=True)
    reported, grown, size = done.stdout.split()
    assert reported == nodes
    if nodes == "borrowed":
        assert int(grown) < int(size) // 2, done.stdout
    else:
        assert int(grown) >= int(size), done.stdout


def test_a_memory_mapped_relief_is_read_in_place_and_never_written(tmp_path, small_nc):
    # Mapped read-only: a write into the nodes would end the process.
    relief = crustdens.open_relief(small_nc)
    np.save(tmp_path / "z.npy", relief.values)
    mapped = np.load(tmp_path / "z.npy", mmap_mode="r")
    assert mapped.flags["F_CONTIGUOUS"] and not mapped.flags["WRITEABLE"]
    given = crustdens.run("crust", relief=(relief["lon"].values, relief["lat"].values, mapped))
    assert given.attrs["relief_nodes"] == "borrowed"
    assert_same_run(given, crustdens.run("crust", relief=small_nc))
