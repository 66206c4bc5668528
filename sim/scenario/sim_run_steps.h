// The runner's half of scenario_steps.def: one function per step, grouped by what it acts on (the
// remote's keys and the push button, the expectations, the radio and the card, the camera, sound).
#pragma once

#include <string>

#include "scenario.h"

namespace steerwell::sim {

class SimulationRun;

// Performs st; returns "" when it passed, else what failed.
std::string run_step(SimulationRun &run, const ScenarioStep &st);

}  // namespace steerwell::sim
