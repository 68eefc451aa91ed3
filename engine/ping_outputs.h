#pragma once
// The outputs of one ping, run by the ping pipeline after drawing: every row
// of the outputs table (engine/outputs/ping_output.h) in its order: the S7P
// point output, the paced S7B beam output, the XTF ping of a conversion, the
// empty S7Z datagram when nothing else went out (so every ping sends exactly
// one datagram) and the live ping's record. Also the Data Output Setup dialog
// that chooses between the first two.

#include <string>

#include <mutex>

namespace varnok {

struct SonarState;

inline constexpr const char* kDataOutputSetupCaption = "Data Output Setup";
inline constexpr int kDataOutputNone = 0;
inline constexpr int kDataOutputS7p = 1;
inline constexpr int kDataOutputS7b = 2;
// Selecting this value counts pings and paces them like beam output but sends nothing.
inline constexpr int kDataOutputBeamsSilent = 3;

// Wait before a beam packet is sent, from the ping's detection and render
// times: 70 ms less their sum, at most 60 ms; none once they reach 60 ms.
int BeamOutputWaitMs(int detectionMs, int renderMs);

// Start of every ping: no packet built and nothing sent yet.
void BeginPingOutputs(SonarState& state);

// The rows of the outputs table in order: point and beam outputs of the ping
// and the XTF append (none of them in Beam Test display), the empty datagram
// if nothing was sent, the record of a live ping. The output ping counter
// advances once for a ping with a point or beam path; the XTF ping and the
// record carry its value.
void RunPingOutputs(SonarState& state, std::unique_lock<std::mutex>* lock = nullptr);

// --- Data Output Setup dialog ---

struct DataOutputSetupDialog {
    int Selection = kDataOutputS7p;  // radio buttons "None", "S7P (Point Output)", "S7B (Beam Output)"
    bool IncludeIntensities = true;  // "Include Intensities"
};

DataOutputSetupDialog OpenDataOutputSetup(const SonarState& state);

// A radio button: an open file of a type that is not selected closes at once.
void SelectDataOutput(SonarState& state, DataOutputSetupDialog& dialog, int selection);

// The file buttons read "Record To .S7P File..." / "Close .S7P File" (and the
// S7B pair) and only act while their type is selected.
std::string S7pFileButtonText(const SonarState& state);
std::string S7bFileButtonText(const SonarState& state);
void PressS7pFileButton(SonarState& state, const DataOutputSetupDialog& dialog);
void PressS7bFileButton(SonarState& state, const DataOutputSetupDialog& dialog);

// "Ok": stores the selection with the beam-output mode and the check box;
// when the output type changed, the head settings are applied again.
void AcceptDataOutputSetup(SonarState& state, const DataOutputSetupDialog& dialog);

}  // namespace varnok
