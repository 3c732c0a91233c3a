// sim: what the simulator offers. `korvo sim models` lists the product IDs it has models of, with
// what each carries, so that a user picks a --sim board without a table at hand.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "Tool.h"

namespace korvo_tool {

namespace {

std::vector<uint32_t> Models() {
    uint32_t count = 0;
    Check(KORVOSIM_ListModels(nullptr, 0, &count), "listing the simulator's models");
    std::vector<uint32_t> ids(count);
    Check(KORVOSIM_ListModels(ids.data(), count, &count), "listing the simulator's models");
    ids.resize(count);
    return ids;
}

void ListModels() {
    std::vector<BoardInfo> models;
    for (uint32_t id : Models()) {
        KORVO_BOARD_DESCRIPTION desc{};
        desc.StructSize = sizeof desc;
        Check(KORVOSIM_DescribeModel(id, &desc), "describing model " + PidText(id));
        BoardInfo info;
        FillBoardInfo(info, desc);
        models.push_back(info);
    }
    if (Global().Json) {
        std::vector<std::string> rows;
        for (auto &info : models) rows.push_back(DescriptionJson(info));
        std::printf("%s\n", JsonArray(rows).c_str());
        return;
    }
    std::printf("%-6s  %-10s  %s\n", "PID", "NAME", "CARRIES");
    for (auto &info : models)
        std::printf("%-6s  %-10s  %s\n", PidText(info.ProductID).c_str(), info.Name.c_str(),
                    DescriptionSummary(info.Desc).c_str());
}

}  // namespace

bool SimHasModel(uint32_t productId) {
    for (uint32_t id : Models())
        if (id == productId) return true;
    return false;
}

void AddSimCommands(CLI::App &app) {
    auto *sim = app.add_subcommand("sim", "The simulated boards that --sim attaches");
    sim->require_subcommand(1);
    OnRun(sim->add_subcommand("models", "List the product IDs the simulator has models of, with what each carries"),
          ListModels);
}

}  // namespace korvo_tool
