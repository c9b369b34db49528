#pragma once

// The numbers a Failure carries where a caller tells failures apart or the
// error box reports them; they keep the values the program has always used.
namespace FailureNumber {
inline constexpr int InvalidProcedureCall = 5;
inline constexpr int Overflow = 6;
inline constexpr int TypeMismatch = 13;
inline constexpr int BadFileName = 52;
inline constexpr int FileNotFound = 53;
// The file is open in an instance of the spreadsheet application already.
inline constexpr int FileAlreadyOpen = 55;
inline constexpr int PermissionDenied = 70;
inline constexpr int PathNotFound = 76;
inline constexpr int InvalidPropertyValue = 380;
// The open-file dialog's answer did not fit its buffer.
inline constexpr int OpenFileBufferTooSmall = 20476;
} // namespace FailureNumber
