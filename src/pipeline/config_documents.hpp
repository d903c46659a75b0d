#pragma once
// The pipeline's settings files are read from the working folder first, then from the embedded
// default document of the same base name (configs::loadSettingsFile); the loaders take the
// embedded reader so tests can stand in for it.
#include "configs/embedded.hpp"

namespace orvanta::pipeline {

using configs::defaultEmbeddedReader;
using configs::EmbeddedReader;

}  // namespace orvanta::pipeline
