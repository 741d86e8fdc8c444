#pragma once

#include <QString>
#include <string>

namespace brisvel {

// The GUI edge for text. Bytes from the server (and from the settings file) become display text
// by the core's one rule (common/TextCodec.h): UTF-8 when they are valid UTF-8, else
// Windows-1251. Text typed by the user becomes UTF-8 bytes.
// behaviour: Text shown from bytes.

// Whole texts: UTF-8 when valid, else Windows-1251.
QString BytesToDisplay(const std::string& bytes);

// For texts that were cut to a byte count (list columns, log lines): a UTF-8 sequence cut in its
// middle at the very end is dropped when the rest is valid UTF-8; otherwise the whole text is
// read as Windows-1251, where every byte is a whole character.
QString CutBytesToDisplay(const std::string& bytes);

// Typed text as bytes for the settings file and the POP3 session.
std::string TypedToBytes(const QString& text);

} // namespace brisvel
