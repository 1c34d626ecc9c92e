#pragma once
// Texts that send the user to the system's own settings, in the words of the
// system the app runs on; everything else reads the same everywhere.
namespace morquel::platform {

#if defined(__linux__)
// After "<track> levert alleen stilte. "
inline constexpr const char* kSilentInputQuestion =
    "Staat hij gedempt, of staat de invoer uit of te zacht in de geluidsinstellingen?";
inline constexpr const char* kMicrophoneDeniedText =
    "het systeem geeft Morquel geen toegang tot de microfoon (Instellingen › Geluid › Invoer)";
#else
inline constexpr const char* kSilentInputQuestion = "Staat hij gedempt, of blokkeert Windows de microfoon?";
inline constexpr const char* kMicrophoneDeniedText =
    "Windows geeft Morquel geen toegang tot de microfoon (Instellingen › Privacy en beveiliging › Microfoon)";
#endif

}  // namespace morquel::platform
