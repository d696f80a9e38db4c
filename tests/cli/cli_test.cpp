// The crustdens command end to end: options, outputs, messages and exit
// status.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scratch_files.hpp"

namespace {

namespace fs = std::filesystem;
using crustdens::testing::read_file;
using crustdens::testing::ScratchDir;
using crustdens::testing::write_file;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};


class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "bnd.dat",
                   "0.5 0.5 800 800 800 600 400 200 -10000 -20000 -30000 -40000\n"
                   "1.5 0.5 0 -4000 -4000 -4200 -4500 -5000 -12000 -18000 -25000 -35000\n");
        write_file(dir / "rho.dat",
                   "0.5 0.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n"
                   "1.5 0.5 1.02 0.92 1.9 2.1 2.3 2.6 2.8 2.9 3.3\n");
    }

    Outcome crustdens(const std::string& arguments) {
        const std::string command = std::string(CRUSTDENS_BINARY) + " " + arguments + " >" +
                                    (dir / "stdout").string() + " 2>" + (dir / "stderr").string();
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "stdout"), read_file(dir / "stderr")};
    }

    std::string inputs() const {
        return "--boundaries " + (dir / "bnd.dat").string() + " --densities " + (dir / "rho.dat").string();
    }

    ScratchDir scratch{"crustdens_cli"};
    const fs::path& dir = scratch.path();
};

TEST_F(CommandLine, TopoRunPrintsBothResultsAndDerivesTheOutputName) {
    const Outcome r = crustdens(inputs() + " --density topo --upper-boundary bottom-water");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Volume weighted density [g.cm-3]: 2.3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Average (no weighted) density [g.cm-3]: 2.325\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Line pairs read: 2, cells written: 1, pairs passed over: 0"), std::string::npos);
    EXPECT_EQ(r.err, "Volume weighted average density calculated\n");
    EXPECT_TRUE(fs::exists(dir / "bnd_topo_out.dat"));
}

TEST_F(CommandLine, CrustRunWithLayerListsAndDefaultVolumeName) {
    const Outcome r = crustdens(inputs() + " --density crust --upper-boundary bottom-water --include water,ice "
                                           "--exclude under_moho,low_crust");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Average"), std::string::npos);
    const std::string volume = read_file(dir / "crust1_volume_area.dat");
    // The ocean cell, second line after the header.
    const std::string line = volume.substr(volume.find('\n', volume.find('\n') + 1) + 1);
    std::istringstream fields(line);
    double values[20];
    for (double& v : values) fields >> v;
    EXPECT_EQ(values[0], 1.5);
    EXPECT_GT(values[2], 0.0);   // water included
    EXPECT_GT(values[8], 0.0);   // mid crust by default
    EXPECT_EQ(values[9], 0.0);   // low crust excluded
    EXPECT_EQ(values[10], 0.0);  // under Moho excluded
}

TEST_F(CommandLine, DecimalSeparatorOption) {
    write_file(dir / "bnd.dat", "0,5;0,5;800;800;800;600;400;200;-10000;-20000;-30000;-40000\n");
    write_file(dir / "rho.dat", "0,5;0,5;1,02;0,92;2,0;2,2;2,4;2,7;2,8;2,9;3,3\n");
    const Outcome comma = crustdens(inputs() + " --density topo --upper-boundary bottom-water --decimal-separator ,");
    EXPECT_EQ(comma.status, 0) << comma.err;
    EXPECT_NE(comma.out.find("cells written: 1"), std::string::npos);
    const Outcome point = crustdens(inputs() + " --density topo --upper-boundary bottom-water --decimal-separator .");
    EXPECT_EQ(point.status, 0);
    EXPECT_NE(point.out.find("Volume weighted density [g.cm-3]: no cell written"), std::string::npos) << point.out;
}

TEST_F(CommandLine, EarlyStopsExitNonZeroWithTheMessage) {
    struct Case {
        std::string arguments;
        const char* message;
    };
    const Case cases[] = {
        {inputs() + " --density topo --upper-boundary bottom-water --output /dev/full", "Cannot write output data file"},
        {inputs() + " --density crust --upper-boundary bottom-water --volume-output /dev/full",
         "Cannot write volume output data file"},
        {inputs() + " --density topo --upper-boundary bottom-water --output " + (dir / "no/out.dat").string(),
         "Cannot open output data file"},
        {inputs() + " --density topo --upper-boundary grid", "Etopo1 grid for upper boundary choice is required"},
        {inputs() + " --density topo --upper-boundary grid --grid " + (dir / "rho.dat").string(),
         "could not be loaded"},
    };
    for (const auto& c : cases) {
        const Outcome r = crustdens(c.arguments);
        EXPECT_NE(r.status, 0) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.arguments;
    }
}

TEST_F(CommandLine, MismatchingCellsAndBadOptions) {
    write_file(dir / "rho.dat", "9.5 0.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n");
    const Outcome mismatch = crustdens(inputs() + " --density topo --upper-boundary bottom-water");
    EXPECT_EQ(mismatch.status, 1);
    EXPECT_EQ(mismatch.err, "Different longitude or latitude\n");
    EXPECT_NE(crustdens(inputs() + " --density rock --upper-boundary bottom-water").status, 0);
    EXPECT_NE(crustdens(inputs() + " --density topo --upper-boundary bottom-water --include granite").status, 0);
    EXPECT_NE(crustdens("--boundaries " + (dir / "none.dat").string() + " --densities x --density topo "
                        "--upper-boundary bottom-water").status, 0);
    const Outcome help = crustdens("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--boundaries", "--densities", "--output", "--volume-output", "--density",
                               "--upper-boundary", "--grid", "--include", "--exclude", "--decimal-separator",
                               "--threads", "grid-info"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
}

TEST_F(CommandLine, GridInfoAndGridRun) {
    std::ostringstream grid;
    grid << "DSAA\n9 5\n0 2\n0 1\n-10 500\n";
    for (int r = 0; r < 5; ++r) grid << "500 500 500 500 -10 -10 -10 -10 -10\n";
    write_file(dir / "relief.grd", grid.str());
    const Outcome info = crustdens("grid-info " + (dir / "relief.grd").string());
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("nx: 9"), std::string::npos) << info.out;
    const Outcome run = crustdens(inputs() + " --density topo --upper-boundary grid --grid " +
                                  (dir / "relief.grd").string() + " --threads 2");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("cells written: 1"), std::string::npos) << run.out;
    EXPECT_NE(crustdens("grid-info " + (dir / "missing.grd").string()).status, 0);
}

TEST_F(CommandLine, CellsOutsideTheGridAreCountedAndTheLegacyWindowKeepsThem) {
    // The grid covers the cell (0.5, 0.5) only; (1.5, 0.5) lies outside it.
    std::ostringstream grid;
    grid << "DSAA\n5 5\n0 1\n0 1\n500 500\n";
    for (int r = 0; r < 5; ++r) grid << "500 500 500 500 500\n";
    write_file(dir / "relief.grd", grid.str());
    const std::string run = inputs() + " --density crust --upper-boundary grid --grid " +
                            (dir / "relief.grd").string() + " --volume-output " + (dir / "vol.dat").string();
    const Outcome whole = crustdens(run);
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.out.find("cells written: 1,"), std::string::npos) << whole.out;
    EXPECT_NE(whole.out.find("\ncells not covered by the grid: 1\n"), std::string::npos) << whole.out;
    const Outcome legacy = crustdens(run + " --legacy-window");
    EXPECT_EQ(legacy.status, 0) << legacy.err;
    EXPECT_NE(legacy.out.find("cells written: 2,"), std::string::npos) << legacy.out;
    EXPECT_EQ(legacy.out.find("not covered"), std::string::npos) << legacy.out;
    const Outcome help = crustdens("--help");
    EXPECT_NE(help.out.find("--legacy-window"), std::string::npos);
    EXPECT_NE(help.out.find("east and north"), std::string::npos);
}

}  // namespace
