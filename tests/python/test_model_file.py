"""A model Dataset written by xarray's to_netcdf is a model file for --model."""

import os
import subprocess

import pytest

import crustdens

CLI = os.environ.get("CRUSTDENS_CLI", "crustdens")


def files_of_a_run(folder, density, extra=()):
    """Runs the command line in `folder`; returns its data file, volume file
    (crust density) and standard output."""
    folder.mkdir()
    out, vol = folder / "out.dat", folder / "vol.dat"
    args = [CLI, "--density", density, "--upper-boundary", "bottom-water", "--output", str(out)]
    if density == "crust":
        args += ["--volume-output", str(vol)]
    done = subprocess.run(args + list(extra), check=True, capture_output=True, text=True, cwd=folder)
    return out.read_bytes(), vol.read_bytes() if density == "crust" else b"", done.stdout


@pytest.mark.parametrize("density", ["topo", "crust"])
def test_crust1_written_by_xarray_runs_as_the_built_in_model(tmp_path, density):
    model = tmp_path / "crust1.nc"
    crustdens.crust1().to_netcdf(model)
    builtin = files_of_a_run(tmp_path / "builtin", density)
    given = files_of_a_run(tmp_path / "model", density, ["--model", str(model)])
    assert len(builtin[0]) > 100000
    assert given == builtin


def test_a_region_of_it_runs_on_its_own_lattice(tmp_path):
    model = tmp_path / "region.nc"
    crustdens.crust1().sel(lat=slice(30, 50), lon=slice(-20, 20)).to_netcdf(model)
    data, _, stdout = files_of_a_run(tmp_path / "region", "crust", ["--model", str(model)])
    assert "Line pairs read: 800, cells written: 800, pairs passed over: 0" in stdout
    # The region's own cells, as the whole model writes them.
    whole, _, _ = files_of_a_run(tmp_path / "whole", "crust")
    lines = {line.split()[0] + " " + line.split()[1]: line for line in whole.decode().splitlines()[1:]}
    region = data.decode().splitlines()[1:]
    assert len(region) == 800
    assert all(lines[line.split()[0] + " " + line.split()[1]] == line for line in region)
