// SPDX-License-Identifier: Apache-2.0
// The virtual-box control API of kestrune.h, over the process library's HID
// backend once kst_sim_enable has put virtual boxes in its place.
#include <algorithm>
#include <memory>
#include <span>
#include <string>

#include "DllKestrune/exports/ExportSupport.h"
#include "Kestrune/platform/sim/ScenarioFile.h"
#include "Kestrune/platform/sim/SimHidBackend.h"
#include <kestrune/kestrune.h>

using namespace kestrune;

namespace {

// The virtual boxes in use, or null while USB boxes are.
SimHidBackend* Simulator() { return dynamic_cast<SimHidBackend*>(&ProcessLibrary().Hid()); }

// Runs work on the virtual boxes, which answers whether the box was attached.
template <typename Work>
int OnBox(Work&& work) {
  return Shielded(
      [&]() -> int {
        SimHidBackend* sim = Simulator();
        if (!sim) return KST_ESTATE;
        return work(*sim) ? KST_OK : KST_EINVAL;
      },
      KST_EINVAL);
}

}  // namespace

extern "C" {

KST_API int KST_CALL kst_sim_enable(void) {
  return Shielded(
      []() -> int {
        // Whichever thread enables first puts the boxes in place.
        ProcessLibrary().ReplaceHidBackend(std::make_unique<SimHidBackend>());
        return Simulator() ? KST_OK : KST_ESTATE;
      },
      KST_ESTATE);
}

KST_API int KST_CALL kst_sim_plug(const char* identity) {
  return Shielded(
      [&]() -> int {
        SimHidBackend* sim = Simulator();
        if (!sim) return KST_ESTATE;
        const int box = sim->Plug(identity ? identity : "");
        return box > 0 ? box : KST_EINVAL;
      },
      KST_EINVAL);
}

KST_API int KST_CALL kst_sim_unplug(int box) {
  return OnBox([&](SimHidBackend& sim) { return sim.Unplug(box); });
}

KST_API int KST_CALL kst_sim_queue_message(int box, const unsigned char* msg, size_t len) {
  if (!msg || len == 0) return KST_EINVAL;
  return OnBox([&](SimHidBackend& sim) { return sim.QueueMessage(box, std::span(msg, len)); });
}

KST_API int KST_CALL kst_sim_offer_report(int box, const unsigned char report[9]) {
  if (!report) return KST_EINVAL;
  VirtualBox::Report offered;
  std::copy_n(report, offered.size(), offered.begin());
  return OnBox([&](SimHidBackend& sim) { return sim.OfferReport(box, offered); });
}

KST_API int KST_CALL kst_sim_set_reply(int box, int command_code, const unsigned char* msg,
                                       size_t len) {
  if (command_code < 0 || command_code > 255 || (!msg && len > 0)) return KST_EINVAL;
  return OnBox([&](SimHidBackend& sim) {
    return sim.SetReply(box, static_cast<std::uint8_t>(command_code),
                        VirtualBox::Message(msg, msg + len));
  });
}

KST_API size_t KST_CALL kst_sim_commands(int box, unsigned char* out, size_t max_reports) {
  return Shielded([&]() -> size_t {
    SimHidBackend* sim = Simulator();
    if (!sim) return 0;
    const auto commands = sim->Commands(box);
    if (!commands) return 0;
    const std::size_t copied = out ? std::min(max_reports, commands->size()) : 0;
    for (std::size_t i = 0; i < copied; ++i) {
      std::copy(commands->at(i).begin(), commands->at(i).end(), out + i * commands->at(i).size());
    }
    return commands->size();
  });
}

KST_API int KST_CALL kst_sim_play(const char* text, size_t len, const char* name, char* error,
                                  size_t error_cap) {
  if (!text && len > 0) return KST_EINVAL;
  return Shielded(
      [&]() -> int {
        if (!Simulator()) return KST_ESTATE;
        ParsedScenario scenario =
            ParseScenarioNow(std::string_view(text ? text : "", len), name ? name : "scenario");
        if (auto* problem = std::get_if<ScenarioError>(&scenario)) {
          if (error && error_cap > 0) {
            const std::string described = problem->Describe();
            const std::size_t length = std::min(described.size(), error_cap - 1);
            std::copy_n(described.begin(), length, error);
            error[length] = '\0';
          }
          return KST_EINVAL;
        }
        ProcessLibrary().PlayScenario(std::move(std::get<std::vector<ScenarioStep>>(scenario)));
        return KST_OK;
      },
      KST_EINVAL);
}

}  // extern "C"
