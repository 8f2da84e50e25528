#pragma once

// Identifiers by which the main window and its controls are found: by the
// toolkit's event tables, by the application's start-up and by the tests.
namespace controlid {

constexpr int kMainWindow = 10000;
constexpr int kGauge = 10001;
constexpr int kStatusPane = 10003;
constexpr int kDiagnosticsMenu = 10004;
constexpr int kStopWaiting = 10005;

} // namespace controlid
