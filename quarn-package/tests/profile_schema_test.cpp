// Checks that the shipped JSON Schema and the reader agree on the shape of a
// profile: the same members, the same required ones, no others, the same
// number ranges. Documents are built from the schema itself, so a member
// added to one side only is caught.
#include <algorithm>
#include <catch2/catch.hpp>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "quarn_package/profile_json.hpp"

namespace {

using nlohmann::json;

json load_schema() {
  std::ifstream in(QUARN_PROFILE_SCHEMA);
  REQUIRE(in);
  return json::parse(in);
}

// Builds documents with every member the schema lists, optionally leaving
// one member out of one kind of object or adding an unknown one.
class Builder {
 public:
  explicit Builder(const json& schema) : schema_(schema) {}

  std::string omitting(const std::string& object, const std::string& member) {
    omit_object_ = object;
    omit_member_ = member;
    extra_object_.clear();
    return object_of("top", schema_).dump();
  }

  std::string with_unknown_member(const std::string& object) {
    omit_object_.clear();
    extra_object_ = object;
    return object_of("top", schema_).dump();
  }

 private:
  json object_of(const std::string& name, const json& def) {
    json object = json::object();
    for (const auto& [member, subschema] : def.at("properties").items()) {
      if (name == omit_object_ && member == omit_member_) continue;
      object[member] = value_of(subschema);
    }
    if (name == extra_object_) object["unknown_member"] = 0;
    return object;
  }

  json value_of(const json& subschema) {
    if (subschema.contains("$ref")) {
      const std::string name =
          subschema.at("$ref").get<std::string>().substr(std::string("#/$defs/").size());
      const json& def = schema_.at("$defs").at(name);
      if (def.at("type") == "object") return object_of(name, def);
      return def.at("minimum");
    }
    if (subschema.contains("enum")) return subschema.at("enum").at(0);
    if (subschema.at("type") == "string") return "";
    return json::array({value_of(subschema.at("items"))});
  }

  const json& schema_;
  std::string omit_object_, omit_member_, extra_object_;
};

bool reads(const std::string& text) {
  try {
    (void)quarn_package::parse_profile(text, "schema-check.json");
    return true;
  } catch (const quarn_package::ProfileError&) {
    return false;
  }
}

TEST_CASE("the schema and the reader agree on members, required members and unknown members") {
  const json schema = load_schema();
  Builder builder(schema);
  REQUIRE(reads(builder.omitting("", "")));

  json objects = json::object({{"top", schema}});
  for (const auto& [name, def] : schema.at("$defs").items()) {
    if (def.at("type") == "object") objects[name] = def;
  }
  CHECK(objects.size() == 5);  // the top level, tile, sample, step, metadata entry
  for (const auto& [name, def] : objects.items()) {
    CHECK(def.at("additionalProperties") == false);
    CHECK_FALSE(reads(builder.with_unknown_member(name)));
    const json required = def.value("required", json::array());
    for (const auto& [member, subschema] : def.at("properties").items()) {
      INFO(name << "." << member);
      const bool is_required =
          std::find(required.begin(), required.end(), member) != required.end();
      CHECK(reads(builder.omitting(name, member)) == !is_required);
    }
  }
}

TEST_CASE("the schema's number ranges are the reader's") {
  const json schema = load_schema();
  CHECK(schema.at("$defs").at("uint32").at("maximum").get<std::uint64_t>() == UINT32_MAX);
  CHECK(schema.at("$defs").at("uint64").at("maximum").get<std::uint64_t>() == UINT64_MAX);
  CHECK(schema.at("$defs").at("uint32").at("minimum") == 0);
  CHECK(schema.at("$defs").at("uint64").at("minimum") == 0);
  CHECK(schema.at("$defs").at("step").at("properties").at("kind").at("enum") ==
        json::array({"exchange", "compute"}));
}

}  // namespace
