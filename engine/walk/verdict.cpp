// The words of a walk's verdict. See verdict.h.

#include "verdict.h"

#include "../run/memory.h"

namespace quelp_walk {

const char* form_name(int form) { return form == 1 ? "CRC form" : form == 0 ? "plain form" : "either form"; }

const char* found_text(Found found) {
  switch (found) {
    case Found::told:
      return "as told";
    case Found::crc_matches:
      return "certain: its CRC word matches";
    case Found::only_fit:
      return "likely: the only reading that fits";
  }
  return "";
}

const char* ending_name(Ending ending) {
  switch (ending) {
    case Ending::clean:
      return "clean";
    case Ending::trailing_zeros:
      return "trailing_zeros";
    case Ending::trailing_bytes:
      return "trailing_bytes";
    case Ending::resumes:
      return "resumes";
    case Ending::no_stream:
      return "no_stream";
    case Ending::cut_short:
      return "cut_short";
    case Ending::damaged:
      return "damaged";
    case Ending::crc_mismatch:
      return "crc_mismatch";
    case Ending::ambiguous:
      return "ambiguous";
    case Ending::unsettled:
      return "unsettled";
  }
  return "";
}

namespace {

std::string stream_in(const Verdict& v) {
  return "stream " + std::to_string(v.failing_stream()) + " (" + form_name(v.form) + ", at offset " +
         std::to_string(v.at) + ")";
}

}  // namespace

std::string describe(const Verdict& v) {
  switch (v.ending) {
    case Ending::clean:
    case Ending::trailing_zeros:
      return "";
    case Ending::trailing_bytes:
      return "trailing garbage: the " + std::to_string(v.trailing) + " bytes at offset " + std::to_string(v.at) +
             " are no stream";
    case Ending::resumes:
      return "damaged: the bytes after stream " + std::to_string(v.streams) + " (at offset " + std::to_string(v.at) +
             ") are no stream, but streams start again at offset " + std::to_string(v.resumes_at);
    case Ending::no_stream:
      return "not a stream in either form";
    case Ending::cut_short:
      if (v.empty) return "cut short: the input is empty";
      return "cut short: " + stream_in(v) + " ends after " + std::to_string(v.made) + " of its " +
             std::to_string(v.announced) + " bytes";
    case Ending::damaged:
      if (v.padding) return "damaged: " + stream_in(v) + " decodes whole, but its last byte's unused bits are not zero";
      if (v.made >= v.announced)
        return "damaged: the last match of " + stream_in(v) + " runs past its " + std::to_string(v.announced) + " bytes";
      return "damaged: " + stream_in(v) + " breaks after " + std::to_string(v.made) + " of its " +
             std::to_string(v.announced) + " bytes";
    case Ending::crc_mismatch:
      return "damaged: the CRC word of " + stream_in(v) + " does not match";
    case Ending::ambiguous:
      return "cannot tell the form: both readings fit and decode to different bytes";
    case Ending::unsettled:
      return "cannot tell the form: both readings still fit after " + std::to_string(v.held) + " bytes";
  }
  return "";
}

std::string advice(const Verdict& v) {
  switch (v.ending) {
    case Ending::no_stream:
    case Ending::ambiguous:
    case Ending::unsettled:
      return "give the form";
    case Ending::crc_mismatch:
      return "a repair looks for one flipped bit or changed byte";
    default:
      return "";
  }
}

int result_of(const Verdict& v) {
  switch (v.ending) {
    case Ending::clean:
    case Ending::trailing_zeros:
      return quelp_memory::ok;
    case Ending::cut_short:
      return quelp_memory::truncated;
    case Ending::trailing_bytes:
    case Ending::resumes:
    case Ending::damaged:
      return quelp_memory::damaged;
    case Ending::crc_mismatch:
      return quelp_memory::crc_mismatch;
    case Ending::no_stream:
    case Ending::ambiguous:
    case Ending::unsettled:
      return quelp_memory::wrong_form;
  }
  return quelp_memory::damaged;
}

}  // namespace quelp_walk
