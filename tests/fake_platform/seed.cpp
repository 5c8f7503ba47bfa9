/*
 * Turns a YAML seed document into additions to the platform's state. The text becomes a YAML tree,
 * then JSON, and protobuf's JSON parser fills the messages from that, so the fields of an item
 * follow protobuf's JSON mapping. Keys that the state keeps outside the messages, such as a user's
 * token or an object's content, are taken out of the JSON before that parse. Everything is
 * collected in a copy of the state, which replaces the original only when the whole document was
 * accepted. Seeding adds to what is there: lists grow, while a repeated user token or maintenance
 * environment replaces its entry.
 */
#include "tests/fake_platform/seed.h"

#include <google/protobuf/util/json_util.h>
#include <openssl/evp.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

namespace vexlo::tests::fake_platform {

namespace {

using nlohmann::json;

// Numbers stay text: a plain 12 becomes "12", which protobuf's JSON parser accepts for numeric
// fields, and a name made of digits still fits a string field.
json ToJson(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Scalar: {
      const std::string& v = n.Scalar();
      // yaml-cpp gives quoted scalars the tag "!", so a quoted "true" stays text while a plain one
      // becomes a boolean.
      if (n.Tag() != "!") {  // plain, not quoted
        if (v == "true") return true;
        if (v == "false") return false;
        if (v == "null" || v == "~") return nullptr;
      }
      return v;
    }
    case YAML::NodeType::Sequence: {
      json a = json::array();
      for (const auto& e : n) a.push_back(ToJson(e));
      return a;
    }
    case YAML::NodeType::Map: {
      json o = json::object();
      for (const auto& kv : n) o[kv.first.Scalar()] = ToJson(kv.second);
      return o;
    }
    // An empty document also ends here, and ApplySeed takes null at the top as nothing to add.
    default:
      return nullptr;
  }
}

// Takes the key out of the object and returns it, null when absent.
json Take(json& o, const char* key) {
  // find on anything but an object gives end(), so a users entry that is plain text yields null
  // here and is reported as a missing token.
  json v;
  if (auto it = o.find(key); it != o.end()) {
    v = std::move(*it);
    o.erase(it);
  }
  return v;
}

Status Parse(const json& j, google::protobuf::Message* m, std::string_view where) {
  auto st = google::protobuf::util::JsonStringToMessage(j.dump(), m);
  if (!st.ok()) return Fail(Errorf("{}: {}", where, std::string(st.message())));
  return {};
}

// Appends to what out already holds and stops at the first bad item. Items before it stay in out,
// which does no harm because out belongs to ApplySeed's copy.
template <class M>
Status ParseList(const json& list, std::vector<M>& out, std::string_view key) {
  if (!list.is_array()) return Fail(Errorf("{}: want a list", key));
  for (size_t i = 0; i < list.size(); ++i) {
    M m;
    if (auto st = Parse(list[i], &m, fmt::format("{}[{}]", key, i)); !st) return st;
    out.push_back(std::move(m));
  }
  return {};
}

std::vector<std::string> Texts(const json& j) {
  std::vector<std::string> out;
  if (j.is_array())
    for (const auto& e : j)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

Result<std::string> DecodeBase64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return Fail(base::errors::New("content_base64: not base64"));
  size_t len = static_cast<size_t>(n);
  // EVP_DecodeBlock counts padding as zero bytes: "aGk=" gives n = 3, and dropping one for the "="
  // leaves the 2 bytes of "hi".
  if (text.ends_with("=="))
    len -= 2;
  else if (text.ends_with("="))
    len -= 1;
  out.resize(len);
  return out;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string out;
  if (in) {
    in.seekg(0, std::ios::end);
    // tellg gives -1 on failure; clamped to 0, it cannot turn into a huge size.
    out.resize(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
  }
  // One check covers a failed open, a failed seek and a short read, as each leaves the stream in a
  // failed state.
  if (!in) return Fail(Errorf("content_file: cannot read \"{}\"", path));
  return out;
}

}  // namespace

Status ApplySeed(std::string_view text, State& state) {
  json doc;
  try {
    YAML::Node root = YAML::Load(std::string(text));
    doc = ToJson(root);
  } catch (const YAML::Exception& e) {
    return Fail(Errorf("seed: {}", e.what()));
  }
  if (doc.is_null()) return {};
  if (!doc.is_object()) return Fail(base::errors::New("seed: want a mapping at the top"));

  State add = state;  // changed copy, swapped in at the end
  // The JSON object iterates in key order, not in the document's, so of several faulty sections
  // the alphabetically first is reported.
  for (auto& [key, value] : doc.items()) {
    Status st;
    if (key == "now") {
      google::protobuf::Timestamp t;
      st = Parse(value, &t, key);
      if (st) add.now = t;
    } else if (key == "users") {
      if (!value.is_array()) return Fail(base::errors::New("users: want a list"));
      for (size_t i = 0; i < value.size() && st; ++i) {
        json u = value[i];
        json token = Take(u, "token");
        if (!token.is_string()) return Fail(Errorf("users[{}]: token missing", i));
        model::User user;
        st = Parse(u, &user, fmt::format("users[{}]", i));
        add.users[token.get<std::string>()] = user;
      }
    } else if (key == "organizations") {
      st = ParseList(value, add.organizations, key);
    } else if (key == "environments") {
      st = ParseList(value, add.environments, key);
    } else if (key == "assets") {
      st = ParseList(value, add.assets, key);
    } else if (key == "rules") {
      st = ParseList(value, add.rules, key);
    } else if (key == "tags") {
      st = ParseList(value, add.tags, key);
    } else if (key == "filters") {
      st = ParseList(value, add.filters, key);
    } else if (key == "detonations") {
      st = ParseList(value, add.detonations, key);
    } else if (key == "objects") {
      if (!value.is_array()) return Fail(base::errors::New("objects: want a list"));
      for (size_t i = 0; i < value.size() && st; ++i) {
        json o = value[i];
        // Of the three sources the last one present wins: content_file over content_base64 over
        // content.
        std::string content;
        if (json c = Take(o, "content"); c.is_string()) content = c.get<std::string>();
        if (json c = Take(o, "content_base64"); c.is_string()) {
          auto bytes = DecodeBase64(c.get<std::string>());
          if (!bytes) return Fail(Errorf("objects[{}]: {}", i, bytes.error()));
          content = *bytes;
        }
        if (json c = Take(o, "content_file"); c.is_string()) {
          auto bytes = ReadWholeFile(c.get<std::string>());
          if (!bytes) return Fail(Errorf("objects[{}]: {}", i, bytes.error()));
          content = std::move(*bytes);
        }
        StoredObject stored = ObjectWithContent(std::move(content), Texts(Take(o, "environments")));
        stored.matched_rules = Texts(Take(o, "matched_rules"));
        model::Object fields;
        st = Parse(o, &fields, fmt::format("objects[{}]", i));
        // Fields set in the seed override those ObjectWithContent filled in; the others keep their
        // values, and repeated fields are appended.
        stored.meta.MergeFrom(fields);
        add.objects.push_back(std::move(stored));
      }
    } else if (key == "ip_addresses" || key == "hostnames") {
      if (!value.is_array()) return Fail(Errorf("{}: want a list", key));
      for (size_t i = 0; i < value.size() && st; ++i) {
        json item = value[i];
        json env = Take(item, "environment");
        std::string where = fmt::format("{}[{}]", key, i);
        if (!env.is_string()) return Fail(Errorf("{}: environment missing", where));
        if (key == "ip_addresses") {
          InEnvironment<model::IpAddress> e{env.get<std::string>(), {}};
          st = Parse(item, &e.item, where);
          add.ip_addresses.push_back(std::move(e));
        } else {
          InEnvironment<model::Hostname> e{env.get<std::string>(), {}};
          st = Parse(item, &e.item, where);
          add.hostnames.push_back(std::move(e));
        }
      }
    } else if (key == "maintenance_tokens") {
      if (!value.is_object()) return Fail(base::errors::New("maintenance_tokens: want a mapping"));
      // A plain true or null is no string after ToJson, so dump turns it back into its text.
      for (auto& [env, token] : value.items())
        add.maintenance_tokens[env] = token.is_string() ? token.get<std::string>() : token.dump();
    } else {
      return Fail(Errorf("seed: unknown key \"{}\"", key));
    }
    if (!st) return st;
  }
  state = std::move(add);
  return {};
}

}  // namespace vexlo::tests::fake_platform
