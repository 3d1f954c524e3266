#pragma once

class QSaveFile;

// Commits a QSaveFile only when every byte written to it reached the file: Qt 5.15's commit() answers
// true after a failed flush of a write still in its buffer and leaves an empty file. On any failure the
// file is discarded, closed, the reason logged and false returned; the old file stays as it was.
bool CommitSaveFile(QSaveFile& file);
