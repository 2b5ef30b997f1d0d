// The JSON members of an answer's figures, written by the command's JSON
// answers (`query`, `diff`) and by the pictures' page data alike, so that
// every output names and orders a figure the same way.
#pragma once

#include "quarn_package/json_writer.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_answers {

// Writes the answer's totals as members of the open object: clock_hz,
// tile_count, sample_count, matched_sample_count, profile_span_cycles,
// profile_span_ms and at_offset (null without --at).
void write_totals_members(quarn_package::JsonWriter& json,
                          const quarn_profile::QueryReport& report);

// Writes the group's dimensions as an object laid out as `layout` says.
void write_dimensions(quarn_package::JsonWriter& json, const quarn_profile::GroupSummary& group,
                      quarn_package::JsonLayout layout);

// Writes the group as members of the open object: its name, its dimensions
// (laid out as `dimensions_layout` says) and its figures.
void write_group_members(quarn_package::JsonWriter& json, const quarn_profile::GroupSummary& group,
                         quarn_package::JsonLayout dimensions_layout);

// Writes the group's figures as members of the open object, from
// sample_count to last_offset, in the order of GroupSummary.
void write_figure_members(quarn_package::JsonWriter& json,
                          const quarn_profile::GroupSummary& group);

// Writes a listed sample's place and step as members of the open object:
// offset, duration, phase, epoch, kind, operation and kernel. Its tile and
// its metadata each output names in its own way.
void write_sample_members(quarn_package::JsonWriter& json,
                          const quarn_profile::SampleRecord& sample);

}  // namespace quarn_answers
