/*
 * Fills a package's features, options and constraints from the parsed TOML, checking each record
 * against those already stored. The three readers must run in that order, since options name
 * features and constraints name both. A record is built in a local, checked, and only then
 * appended, so the duplicate lookups see earlier records alone. Option values travel as text, and
 * option_value_valid and ordered_integer_holds judge that text, both for the defaults read here
 * and for values other callers supply.
 */
#include "mods/mod_manifest_features.h"

#include <fmt/format.h>

#include "mods/canonical_integer.h"
#include "mods/mod_manifest.h"
#include "mods/mod_toml_read.h"

namespace TanveliskV4 {

// The pointer goes into the caller's vector, so it must not be kept across an append, which may
// move the elements.
const ModFeature* find_feature_record(const std::vector<ModFeature>& features, const std::string& id) {
    for (const ModFeature& f : features)
        if (f.id == id) return &f;
    return nullptr;
}

// Option ids are unique only within a feature, so the key is the pair: two features may each have
// an option of the same id.
const ModOption* find_option_record(const std::vector<ModOption>& options, const std::string& feature,
                                    const std::string& id) {
    for (const ModOption& o : options)
        if (o.feature == feature && o.id == id) return &o;
    return nullptr;
}

// v lies on the grid min, min + step, ... up to max. The distance is taken unsigned so that
// the widest ranges of the signed 64-bit type cannot overflow.
static bool integer_on_grid(int64_t v, int64_t min, int64_t max, int64_t step) {
    // The step test guards the division below against zero, and v >= min keeps the unsigned
    // distance from wrapping. The maximum need not lie on the grid itself: with min -10, max 0 and
    // step 4 the accepted values are -10, -6 and -2.
    if (step < 1 || v < min || v > max) return false;
    // For min -10 and step 4, v = -2 is 8 away and passes, while v = -3 is 7 away, leaves 3 and is
    // refused.
    return (static_cast<uint64_t>(v) - static_cast<uint64_t>(min)) % static_cast<uint64_t>(step) == 0;
}

bool option_value_valid(const ModOption& option, const std::string& value) {
    switch (option.type) {
    case MOD_OPTION_BOOLEAN:
        return value == "true" || value == "false";
    case MOD_OPTION_CHOICE:
        for (const ModChoice& c : option.choices)
            if (c.value == value) return true;
        return false;
    case MOD_OPTION_INTEGER: {
        int64_t v = 0;
        // A number in range is still refused when its text is not canonical, so both tests are
        // needed.
        return parse_canonical_integer(value, v) && integer_on_grid(v, option.min, option.max, option.step);
    }
    default:
        return false;
    }
}

// Compares neighbours only, which is enough because the order is transitive. Equal neighbours
// hold: for nondecreasing, 1, 3, 3 passes and 1, 3, 2 breaks at the second pair. A list of fewer
// than two options holds without a call to value_of.
bool ordered_integer_holds(const ModPackage& package, const ModConstraint& constraint,
                           const ModOptionValueGetter& value_of, std::string* message) {
    // Another kind returns false with *message untouched, so a caller that wants a reason must set
    // the kind first.
    if (constraint.kind != MOD_CONSTRAINT_ORDERED_INTEGER) return false;
    const bool nondecreasing = constraint.direction == MOD_DIRECTION_NONDECREASING;
    // Returns a reference without copying: the label lives in the package, and the id passed in is
    // an element of constraint.options, so both outlive the use in the message.
    auto label_of = [&](const std::string& id) -> const std::string& {
        const ModOption* o = find_option_record(package.options, constraint.feature, id);
        return o ? o->label : id;
    };
    for (size_t i = 1; i < constraint.options.size(); ++i) {
        int64_t a = 0, b = 0;
        if (!parse_canonical_integer(value_of(constraint.options[i - 1]), a) ||
            !parse_canonical_integer(value_of(constraint.options[i]), b)) {
            if (message) *message = "constraint references a non-integer value";
            return false;
        }
        if (nondecreasing ? a <= b : a >= b) continue;
        // The words follow the direction: nondecreasing values 5 and 2 under the labels Low and
        // High give "Low must be less than or equal to High".
        if (message)
            *message = fmt::format("{} must be {} than or equal to {}", label_of(constraint.options[i - 1]),
                                   nondecreasing ? "less" : "greater", label_of(constraint.options[i]));
        return false;
    }
    return true;
}

void read_manifest_features(const toml::value& root, ModPackage& p, bool feature_style) {
    if (!feature_style) {
        ModFeature legacy;
        legacy.id = "legacy";
        legacy.name = p.name;
        legacy.author = p.author;
        legacy.description = p.description;
        legacy.channel = p.channel;
        legacy.legacy_feature = true;
        p.features.push_back(std::move(legacy));
        return;
    }
    for (const toml::value& t : *toml_table_array(root, "feature")) {
        ModFeature f;
        f.id = toml_required<std::string>(t, "id");
        f.name = toml_required<std::string>(t, "name");
        f.author = toml_optional<std::string>(t, "author", "");
        f.description = toml_optional<std::string>(t, "description", "");
        f.group = toml_optional<std::string>(t, "group", "General");
        f.default_enabled = toml_lenient<bool>(t, "default_enabled", false);
        f.hidden = toml_lenient<bool>(t, "hidden", false);
        // The package's channel is the default, so it must already be read; a feature's own key
        // replaces it.
        f.channel = p.channel;
        if (toml_key(t, "channel")) {
            manifest_require_format(p, 6, "per-feature channel requires format_version 6");
            if (!mod_channel_parse(toml_required<std::string>(t, "channel"), f.channel))
                manifest_fail("channel must be stable, experimental or developer");
        }
        if (!mod_identifier_valid(f.id) || find_feature_record(p.features, f.id))
            manifest_fail("invalid or duplicate feature id");
        if (f.name.empty()) manifest_fail("feature name is empty");
        p.features.push_back(std::move(f));
    }
    // Reached with an empty feature list: the key exists, so feature_style is true and no "legacy"
    // feature was made.
    if (p.features.empty()) manifest_fail("package has no [[feature]] entries");
}

static void read_option_type(const toml::value& t, const std::string& type, ModOption& o) {
    if (type == "choice") {
        o.type = MOD_OPTION_CHOICE;
        o.default_value = toml_required<std::string>(t, "default");
        for (const toml::value& c : toml_required_table_array(t, "choices"))
            o.choices.push_back({toml_required<std::string>(c, "value"), toml_required<std::string>(c, "label")});
        // Must follow the loop above, because option_value_valid searches o.choices for the
        // default.
        if (!option_value_valid(o, o.default_value)) manifest_fail("choice default is not declared");
    } else if (type == "integer") {
        o.type = MOD_OPTION_INTEGER;
        o.min = toml_required<int64_t>(t, "min");
        o.max = toml_required<int64_t>(t, "max");
        o.step = toml_lenient<int64_t>(t, "step", 1);
        const int64_t def = toml_required<int64_t>(t, "default");
        // The grid test also refuses a step below 1 and a default off the grid, such as 5 with min
        // 0 and step 2.
        if (o.min > o.max || !integer_on_grid(def, o.min, o.max, o.step))
            manifest_fail("invalid integer bounds/default");
        // Kept as text like the other types' defaults; ordered_integer_holds parses it back when
        // it compares values.
        o.default_value = std::to_string(def);
    } else if (type == "boolean") {
        o.type = MOD_OPTION_BOOLEAN;
        // A TOML boolean is the default it says; the text "true" or "false" reads the same. A
        // value of another type is refused: reading it as "false" would hide the author's slip.
        const toml::value* def = toml_key(t, "default");
        if (def == nullptr) o.default_value = "false";
        else if (def->is_boolean()) o.default_value = def->as_boolean() ? "true" : "false";
        else if (def->is_string()) o.default_value = def->as_string().str;
        else manifest_fail(("boolean option " + o.id + ": default must be true or false").c_str());
        // Catches a text default such as "yes", which passes the type test above but is neither
        // accepted word.
        if (!option_value_valid(o, o.default_value)) manifest_fail("boolean default must be true or false");
    } else {
        manifest_fail("unknown option type");
    }
}

void read_manifest_options(const toml::value& root, ModPackage& p, bool feature_style) {
    if (const toml::array* options = toml_table_array(root, "option")) {
        for (const toml::value& t : *options) {
            ModOption o;
            // Without [[feature]] entries the option's own feature key is not read at all.
            o.feature = feature_style ? toml_required<std::string>(t, "feature") : "legacy";
            o.id = toml_required<std::string>(t, "id");
            o.label = toml_required<std::string>(t, "label");
            o.description = toml_optional<std::string>(t, "description", "");
            o.group = toml_optional<std::string>(t, "group", "General");
            o.disabled_by = toml_optional<std::string>(t, "disabled_by", "");
            const std::string type = toml_required<std::string>(t, "type");
            // The feature is settled before the id, since an id counts as a duplicate only within
            // its feature.
            if (!find_feature_record(p.features, o.feature)) manifest_fail("option references unknown feature");
            if (!mod_identifier_valid(o.id) || find_option_record(p.options, o.feature, o.id))
                manifest_fail("invalid or duplicate option id");
            read_option_type(t, type, o);
            p.options.push_back(std::move(o));
        }
    }
    // A second pass over the finished list, so that an option may name a disabling option declared
    // after it.
    for (const ModOption& o : p.options) {
        if (o.disabled_by.empty()) continue;
        if (o.disabled_by == o.id) manifest_fail("option disabled_by references itself");
        const ModOption* by = find_option_record(p.options, o.feature, o.disabled_by);
        if (!by || by->type != MOD_OPTION_BOOLEAN)
            manifest_fail("option disabled_by must name a boolean option in the same feature");
    }
}

static void read_requires_feature(const toml::value& t, const ModPackage& p, ModConstraint& c) {
    manifest_require_format(p, 4, "requires_feature constraints require format_version 4");
    c.requires_feature = toml_required<std::string>(t, "requires_feature");
    if (!find_feature_record(p.features, c.requires_feature))
        manifest_fail("requires_feature references unknown feature");
    c.requires_option = toml_lenient<std::string>(t, "requires_option", "");
    c.requires_value = toml_lenient<std::string>(t, "requires_value", "");
    // Both keys or neither: an option without a value, or a value without an option, is refused.
    if (c.requires_option.empty() != c.requires_value.empty())
        manifest_fail("requires_feature option constraint requires both requires_option and requires_value");
    // With neither given, the constraint concerns the required feature alone and there is nothing
    // more to look up.
    if (c.requires_option.empty()) return;
    // Looked up under the required feature, not under c.feature, which is the one that states the
    // constraint.
    const ModOption* o = find_option_record(p.options, c.requires_feature, c.requires_option);
    if (!o) manifest_fail("requires_feature references unknown option");
    // A value the option could not take is refused here: for an integer option from 0 to 10 in
    // steps of 5, "7" fails.
    if (!option_value_valid(*o, c.requires_value)) manifest_fail("requires_feature references invalid option value");
}

// Expects c.feature and c.kind to be set already: the lookups use the first, and
// ordered_integer_holds returns false unless the second is the ordered kind.
static void read_ordered_integer(const toml::value& t, const ModPackage& p, ModConstraint& c) {
    const std::string direction = toml_required<std::string>(t, "direction");
    c.options = toml_required<std::vector<std::string>>(t, "options");
    if (direction == "nondecreasing") c.direction = MOD_DIRECTION_NONDECREASING;
    else if (direction == "nonincreasing") c.direction = MOD_DIRECTION_NONINCREASING;
    else manifest_fail("ordered_integer direction must be nondecreasing or nonincreasing");
    if (c.options.size() < 2) manifest_fail("ordered_integer requires at least two options");
    for (size_t i = 0; i < c.options.size(); ++i) {
        const ModOption* o = find_option_record(p.options, c.feature, c.options[i]);
        if (!o || o->type != MOD_OPTION_INTEGER)
            manifest_fail("ordered_integer must reference same-feature integer options");
        // Looks only at the entries before i, so each pair of options is compared once.
        for (size_t j = 0; j < i; ++j)
            if (c.options[j] == c.options[i]) manifest_fail("ordered_integer contains a duplicate option");
    }
    std::string why;
    // Feeds the defaults to the shared test in place of chosen values. The loop above has already
    // found every listed option, so the empty text is only a fallback.
    auto default_of = [&](const std::string& id) {
        const ModOption* o = find_option_record(p.options, c.feature, id);
        return o ? o->default_value : std::string();
    };
    // Defaults must satisfy the constraint, so integer defaults 4 and 2 under nondecreasing refuse
    // the manifest. The exception is thrown directly because its text is built here; runtime_error
    // keeps its own copy.
    if (!ordered_integer_holds(p, c, default_of, &why))
        throw ModManifestError("constraint defaults are invalid: " + why);
}

void read_manifest_constraints(const toml::value& root, ModPackage& p) {
    // The version rule applies only when the key is present, so format 1 and 2 manifests without
    // constraints still load.
    if (!toml_key(root, "constraint")) return;
    manifest_require_format(p, 3, "constraints require format_version 3");
    for (const toml::value& t : *toml_table_array(root, "constraint")) {
        ModConstraint c;
        // Required even in a package without [[feature]] entries, where "legacy" is the one name
        // that the lookup below can find.
        c.feature = toml_required<std::string>(t, "feature");
        const std::string kind = toml_required<std::string>(t, "kind");
        if (!find_feature_record(p.features, c.feature)) manifest_fail("constraint references unknown feature");
        if (kind == "requires_feature") {
            c.kind = MOD_CONSTRAINT_REQUIRES_FEATURE;
            read_requires_feature(t, p, c);
        } else if (kind == "ordered_integer") {
            c.kind = MOD_CONSTRAINT_ORDERED_INTEGER;
            read_ordered_integer(t, p, c);
        } else {
            manifest_fail("unknown constraint kind");
        }
        p.constraints.push_back(std::move(c));
    }
}

}  // namespace TanveliskV4
