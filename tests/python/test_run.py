"""crustdens.run: the same numbers as the command line, and a good citizen."""

import math
import os
import subprocess

import numpy as np
import pytest

import crustdens

CLI = os.environ.get("CRUSTDENS_CLI", "crustdens")
ETOPO20 = "/usr/share/ferret-vis/data/etopo20.cdf"
LAYERS = ["water", "ice", "up_sed", "mid_sed", "low_sed", "up_crust", "mid_crust", "low_crust", "under_moho"]


def command_line(tmp_path, density, relief=None, extra=()):
    """Runs the command line; returns its data lines, volume lines and summary."""
    out, vol = tmp_path / "out.dat", tmp_path / "vol.dat"
    args = [CLI, "--density", density, "--output", str(out)]
    args += ["--upper-boundary", "grid", "--grid", relief] if relief else ["--upper-boundary", "bottom-water"]
    if density == "crust":
        args += ["--volume-output", str(vol)]
    done = subprocess.run(args + list(extra), check=True, capture_output=True, text=True, cwd=tmp_path)
    data = out.read_text().splitlines()[1:]
    volume = vol.read_text().splitlines()[1:] if density == "crust" else []
    return data, volume, done.stdout


def model_files(tmp_path):
    """The bundled CRUST1.0 model converted by crustdens-prepare into a
    boundary file (lon, lat, the top of the water and the nine bottoms, m)
    and a density file (lon, lat, the nine densities)."""
    prepare = os.environ.get("CRUSTDENS_PREPARE", "crustdens-prepare")
    data = os.environ["CRUSTDENS_SOURCE_DATA"]
    files = (str(tmp_path / "crust1_bnd.dat"), str(tmp_path / "crust1_rho.dat"))
    subprocess.run(
        [prepare, "--bnds", data + "/crust1.bnds", "--rho", data + "/crust1.rho",
         "--boundaries-out", files[0], "--densities-out", files[1]],
        check=True, capture_output=True,
    )
    return files


def summary_value(stdout, label):
    for line in stdout.splitlines():
        if line.startswith(label):
            return float(line.split(":")[1])
    raise AssertionError(label + " not in " + stdout)


def place(ds, lon, lat):
    """The dataset's row and column of a cell centre of the data file."""
    lon = (lon + 180.0) % 360.0 - 180.0
    return int(np.searchsorted(ds["lat"].values, lat)), int(np.searchsorted(ds["lon"].values, lon))


CASES = [
    pytest.param("topo", None, id="topo_bottom_water"),
    pytest.param("crust", None, id="crust_bottom_water"),
    pytest.param("topo", ETOPO20, id="topo_etopo20"),
    pytest.param("crust", ETOPO20, id="crust_etopo20"),
]


@pytest.mark.parametrize("density, relief", CASES)
def test_every_variable_is_the_command_lines_column(tmp_path, density, relief):
    if relief and not os.path.exists(relief):
        pytest.skip("ferret-datasets is not installed")
    data, volume, stdout = command_line(tmp_path, density, relief)
    ds = crustdens.run(density, relief=relief, threads=2)
    assert ds["density"].dtype == np.float64
    assert ds.attrs["cells_written"] == len(data)
    written = np.zeros(ds["density"].shape, dtype=bool)
    for k, line in enumerate(data):
        lon, lat, bot_water, rho = line.split()
        r, c = place(ds, float(lon), float(lat))
        written[r, c] = True
        # The file's text is the value as the file formats it, so the
        # formatted float64 of the module must be that text.
        assert "%.3f" % ds["bot_water"].values[r, c] == bot_water, line
        assert "%.3f" % ds["density"].values[r, c] == rho, line
        if volume:
            fields = volume[k].split()
            assert fields[:2] == [lon, lat]
            for j, name in enumerate(LAYERS):
                assert "%.1f" % ds["vol_" + name].values[r, c] == fields[2 + j], (name, line)
                assert "%.1f" % ds["area_" + name].values[r, c] == fields[11 + j], (name, line)
    assert np.isnan(ds["density"].values[~written]).all()
    # The totals as the summary prints them (15 significant digits).
    weighted = summary_value(stdout, "Volume weighted density")
    assert float("%.15g" % ds.attrs["volume_weighted_density"]) == weighted
    if density == "topo":
        assert float("%.15g" % ds.attrs["average_density"]) == summary_value(stdout, "Average (no weighted)")
    assert ds.attrs["pairs_read"] == 64800


def test_the_model_files_give_the_built_in_models_numbers(tmp_path):
    # The model as text files (crustdens-prepare's), given as a pair.
    files = model_files(tmp_path)
    builtin = crustdens.run("crust", include=["water"], exclude=["under_moho"])
    from_files = crustdens.run("crust", model=files, include=["water"], exclude=["under_moho"])
    for name in builtin.data_vars:
        np.testing.assert_array_equal(from_files[name].values, builtin[name].values, err_msg=name)
    assert (builtin["vol_under_moho"].fillna(0) == 0).all() and (builtin["vol_water"] > 0).any()
    # The masses: each layer's volume times its density of the density
    # file, volume * (density * 1000.0) kg, bit for bit.
    rho = np.loadtxt(files[1])
    rows = np.searchsorted(builtin["lat"].values, rho[:, 1])
    columns = np.searchsorted(builtin["lon"].values, rho[:, 0])
    for j, name in enumerate(LAYERS):
        volume = builtin["vol_" + name].values[rows, columns]
        np.testing.assert_array_equal(builtin["mass_" + name].values[rows, columns], volume * (rho[:, 2 + j] * 1000.0))
    # The topo density's mass: the cell's density times its volume, summed
    # over the cells the mass of the topography above sea level.
    topo = crustdens.run("topo")
    assert 1e20 < float(topo["mass"].sum()) < 1e21


def test_progress_is_told_the_fraction_and_can_cancel():
    seen = []
    crustdens.run("topo", progress=lambda fraction: seen.append(fraction))
    assert seen and seen == sorted(seen) and seen[-1] == 1.0
    with pytest.raises(crustdens.Error, match="Calculation cancelled"):
        crustdens.run("topo", progress=lambda fraction: False)

    def failing(fraction):
        raise ZeroDivisionError("from the callback")

    with pytest.raises(ZeroDivisionError, match="from the callback"):
        crustdens.run("topo", progress=failing)


def test_bad_arguments_and_files_raise_their_errors(tmp_path):
    with pytest.raises(ValueError, match="density"):
        crustdens.run("mass")
    with pytest.raises(ValueError, match='unknown layer "sand"'):
        crustdens.run("crust", include=["sand"])
    with pytest.raises(TypeError):
        crustdens.run("topo", model=("crust1_bnd.dat",))
    # A text file given as a model file: the netCDF model reader's refusal.
    text = tmp_path / "crust1_bnd.dat"
    text.write_text("0.5 0.5 0 -100 -100 -100 -100 -100 -100 -100 -100 -100\n")
    with pytest.raises(crustdens.Error, match="crust1_bnd.dat"):
        crustdens.run("topo", model=str(text))
    # Regions the program refuses, with its reason.
    for region, reason in [("10/5/0/10", "west"), ("0/10/-95/10", "90"), ("0/10/0", "four"), ("a/b/c/d", "number")]:
        with pytest.raises(ValueError, match=reason):
            crustdens.run("topo", region=region)
    with pytest.raises(ValueError, match="four numbers"):
        crustdens.run("topo", region=(0, 10, 20))
    missing = str(tmp_path / "missing.nc")
    with pytest.raises(FileNotFoundError) as raised:
        crustdens.run("topo", relief=missing)
    assert raised.value.filename == missing
    # A relief the program refuses: its own message.
    high = tmp_path / "high.grd"
    high.write_text("DSAA\n2 2\n0 1\n0 1\n0 25000\n0 1\n2 25000\n")
    with pytest.raises(crustdens.Error, match="beyond the Earth's relief"):
        crustdens.run("topo", relief=str(high))
    # Swapped model files: the program's check says so.
    bnd, rho = tmp_path / "b.dat", tmp_path / "r.dat"
    bnd.write_text("0.5 0.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n")
    rho.write_text("0.5 0.5 800 800 800 600 400 200 -10000 -20000 -30000 -40000\n")
    with pytest.raises(crustdens.Error):
        crustdens.run("crust", model=(str(bnd), str(rho)))


def test_the_oceans_and_the_ice_of_the_model_match_the_published_volumes():
    # CRUST1.0's water layer holds the ocean, 1.332e9 km3 (as ETOPO2v2
    # gives it), its ice layer 2.87e7 km3 (three significant digits each).
    crust = crustdens.run("crust", include=["water", "ice"])
    ocean = float(crust["vol_water"].sum()) / 1e9
    ice = float(crust["vol_ice"].sum()) / 1e9
    assert float("%.4g" % ocean) == 1.332e9
    assert float("%.3g" % ice) == 2.87e7


def test_crust1_holds_the_records_the_run_reads(tmp_path):
    files = model_files(tmp_path)
    model = crustdens.crust1()
    assert list(model["layer"].values) == LAYERS
    assert model["bottom"].shape == (9, 180, 360)
    bnd, rho = np.loadtxt(files[0]), np.loadtxt(files[1])
    rows = np.searchsorted(model["lat"].values, bnd[:, 1])
    columns = np.searchsorted(model["lon"].values, bnd[:, 0])
    np.testing.assert_array_equal(model["top_water"].values[rows, columns], bnd[:, 2])
    for k in range(9):
        np.testing.assert_array_equal(model["bottom"].values[k, rows, columns], bnd[:, 3 + k])
        np.testing.assert_array_equal(model["density"].values[k, rows, columns], rho[:, 2 + k])


@pytest.mark.parametrize("density", ["topo", "crust"])
def test_a_model_dataset_runs_as_the_built_in_model(density):
    model = crustdens.crust1()
    whole = crustdens.run(density)
    given = crustdens.run(density, model=model)
    for name in whole.data_vars:
        np.testing.assert_array_equal(given[name].values, whole[name].values, err_msg=name)
    assert given.attrs["volume_weighted_density"] == whole.attrs["volume_weighted_density"]
    # A region of it is a model on a regional lattice: the same cells.
    region = model.isel(lat=slice(100, 140), lon=slice(180, 240))
    part = crustdens.run(density, model=region)
    assert part["density"].shape == (40, 60)
    np.testing.assert_array_equal(part["lat"].values, whole["lat"].values[100:140])
    np.testing.assert_array_equal(part["lon"].values, whole["lon"].values[180:240])
    for name in whole.data_vars:
        np.testing.assert_array_equal(part[name].values, whole[name].values[100:140, 180:240], err_msg=name)


def test_a_model_dataset_that_is_no_model_is_refused():
    model = crustdens.crust1()
    with pytest.raises(ValueError, match="no variable 'density'"):
        crustdens.run("topo", model=model.drop_vars("density"))
    with pytest.raises(ValueError, match="layer coordinate"):
        crustdens.run("topo", model=model.isel(layer=slice(0, 8)))
    with pytest.raises(ValueError, match="not a regular lattice"):
        crustdens.run("topo", model=model.isel(lon=[0, 1, 3]))


@pytest.mark.parametrize("density", ["topo", "crust"])
def test_a_region_and_a_model_file_give_the_whole_runs_cells(tmp_path, density):
    whole = crustdens.run(density)
    # A region across 180 degrees, on the region's part of the lattice.
    part = crustdens.run(density, region=(170, 190.0, -20, -5))
    assert part["lon"].size == 20 and part["lat"].size == 15
    lons = (part["lon"].values + 180.0) % 360.0 - 180.0
    expected = whole.sel(lat=part["lat"].values, lon=lons)
    # Every cell for the crust density, the cells above sea level for the topo density.
    assert part.attrs["cells_written"] == int(np.isfinite(expected["density"].values).sum()) > 0
    assert density == "topo" or part.attrs["cells_written"] == 300
    for name in whole.data_vars:
        np.testing.assert_array_equal(part[name].values, expected[name].values, err_msg=name)
    assert crustdens.run(density, region="170/190/-20/-5").equals(part)
    # The totals are sums over the written cells.
    if density == "topo":
        counted = float(np.nansum(part["mass"].values))
        assert part.attrs["total_mass_kg"] == pytest.approx(counted, rel=1e-12)
    else:
        volumes = sum(np.nansum(part["vol_" + name].values) for name in LAYERS if name not in ("water", "ice"))
        assert part.attrs["total_volume_km3"] == pytest.approx(volumes / 1e9, rel=1e-12)
    # The model as one netCDF file gives the built-in model's numbers.
    model = tmp_path / "crust1.nc"
    crustdens.crust1().to_netcdf(model)
    from_file = crustdens.run(density, model=str(model))
    for name in whole.data_vars:
        np.testing.assert_array_equal(from_file[name].values, whole[name].values, err_msg=name)
