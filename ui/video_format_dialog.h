#pragma once
// "Video Format": the list of the frame formats the camera offers; the operator
// picks one and accepts with "Ok".

#include <QDialog>
#include <QSize>
#include <optional>
#include <vector>

#include "ui/video_capture.h"

class QListWidget;

namespace varnok {

inline constexpr const char* kVideoFormatDialogTitle = "Video Format";

class VideoFormatDialog : public QDialog {
    Q_OBJECT
public:
    // The entry of the current frame size is selected at first (the first one
    // when no entry has that size).
    VideoFormatDialog(QWidget* parent, std::vector<VideoFormat> formats, QSize current);

    QListWidget* List() const { return list_; }
    // The selected format; nothing when the list is empty or nothing is selected.
    std::optional<VideoFormat> SelectedFormat() const;

private:
    std::vector<VideoFormat> formats_;
    QListWidget* list_;
};

// Runs the dialog, placed on the middle of the sonar image of `parent`'s window.
// The chosen format when the operator accepted, else nothing.
std::optional<VideoFormat> ChooseVideoFormat(QWidget* parent, const std::vector<VideoFormat>& formats, QSize current);

}  // namespace varnok
