// The window's layout, read by every front-end: the outer and client sizes and the eight
// controls in their creation order, each with its identifier, kind, rectangle (client
// coordinates, pixels), initial text and background.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "app/texts.h"
#include "app/updater_window.h"

namespace vela::layout {

// The eight controls, in creation order (the index into kControls).
enum class Control : std::size_t {
  UpgradeButton,
  CancelButton,
  NotesBox,
  PercentLabel,
  SpeedLabel,
  SizeLabel,
  VersionLabel,
  ProgressBar,
};

enum class Kind { Button, NotesBox, Label, ProgressBar };

// The background a control is painted with: the system's button face, white, or whatever the
// toolkit's own control draws.
enum class Background { ButtonFace, White, ControlDefault };

struct ControlLayout {
  Control control;
  // Taken from a counter that starts at 500, in creation order.
  int id;
  Kind kind;
  int x, y, width, height;
  std::string_view initialText;
  Background background;
};

// The outer size of the window (frame and caption included, as Windows counts it) and the
// client area that holds the controls.
inline constexpr int kOuterWidth = 479;
inline constexpr int kOuterHeight = 368;
inline constexpr int kClientWidth = 464;
inline constexpr int kClientHeight = 329;

inline constexpr std::array<ControlLayout, 8> kControls{{
    {Control::UpgradeButton, 501, Kind::Button, 328, 296, 64, 24, texts::kUpgradeButtonText,
     Background::ControlDefault},
    {Control::CancelButton, 502, Kind::Button, 400, 296, 64, 24, texts::kCancelButtonText,
     Background::ControlDefault},
    {Control::NotesBox, 503, Kind::NotesBox, 8, 32, 456, 232, "", Background::White},
    {Control::PercentLabel, 504, Kind::Label, 424, 272, 40, 16, texts::kInitialPercentText,
     Background::ButtonFace},
    {Control::SpeedLabel, 505, Kind::Label, 160, 304, 120, 16, texts::kInitialSpeedText,
     Background::ButtonFace},
    {Control::SizeLabel, 506, Kind::Label, 8, 304, 152, 16, texts::kInitialSizeText, Background::ButtonFace},
    {Control::VersionLabel, 507, Kind::Label, 8, 8, 456, 16, texts::kInitialVersionText,
     Background::ButtonFace},
    {Control::ProgressBar, 508, Kind::ProgressBar, 8, 272, 408, 16, texts::kProgressBarText,
     Background::ControlDefault},
}};

constexpr std::size_t index(Control control) {
  return static_cast<std::size_t>(control);
}

constexpr const ControlLayout& of(Control control) {
  return kControls[index(control)];
}

// The control that shows a label of the flow.
constexpr Control controlOf(WindowLabel label) {
  switch (label) {
    case WindowLabel::Version:
      return Control::VersionLabel;
    case WindowLabel::Percent:
      return Control::PercentLabel;
    case WindowLabel::Speed:
      return Control::SpeedLabel;
    case WindowLabel::Size:
      break;
  }
  return Control::SizeLabel;
}

// The table is in creation order, with consecutive identifiers.
constexpr bool inCreationOrder() {
  for (std::size_t i = 0; i < kControls.size(); ++i) {
    if (index(kControls[i].control) != i || kControls[i].id != 501 + static_cast<int>(i)) return false;
  }
  return true;
}
static_assert(inCreationOrder());

}  // namespace vela::layout
