/*
 * Sets up the process's spdlog loggers, one per target, all writing through one shared fan-out
 * sink to a standard-error console. init_logging parses the filter and colour texts, swaps the
 * console under the registry's mutex, re-levels every logger already made and makes "halvane_app"
 * spdlog's default logger; logger() finds or creates a target's logger at the level the filter
 * gives. RecordCapture adds a CaptureSink to the same fan-out, so it sees every record any logger
 * lets through while it exists.
 */
#include "logging/logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "text/escape.hpp"

namespace halvane_app::logging {

// Keeps a copy of each record it receives; base_sink holds its mutex around sink_it_, and
// records() takes the same mutex, so a copy can be read while other threads log.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Record> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    records_.push_back(Record{message.level,
                              std::string(message.logger_name.begin(), message.logger_name.end()),
                              std::string(message.payload.begin(), message.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<Record> records_;
};

namespace {

constexpr std::string_view kOwnTarget = "halvane_app::logging";

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace:
      return "TRACE";
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return "INFO";
    case Level::warn:
      return "WARN";
    default:
      // Both err and critical print as ERROR.
      return "ERROR";
  }
}

// The level in capitals; coloured on a terminal.
class LevelName final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& message, const std::tm& /*time*/,
              spdlog::memory_buf_t& out) override {
    const std::string_view name = level_name(message.level);
    out.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelName>();
  }
};

// Pads the level to five letters, outside the colour.
class LevelPadding final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& message, const std::tm& /*time*/,
              spdlog::memory_buf_t& out) override {
    static constexpr std::string_view kSpaces = "     ";
    // Takes the name's length off five spaces: INFO gets one space, ERROR none, so the targets
    // line up.
    const std::string_view padding = kSpaces.substr(level_name(message.level).size());
    out.append(padding.data(), padding.data() + padding.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelPadding>();
  }
};

std::shared_ptr<spdlog::sinks::sink> make_console(ColorStyle style) {
  const auto mode = style == ColorStyle::always  ? spdlog::color_mode::always
                    : style == ColorStyle::never ? spdlog::color_mode::never
                                                 : spdlog::color_mode::automatic;
  auto console = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(mode);
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // In the pattern, %^ and %$ bound the coloured span, so only the name from '*' is coloured and
  // the padding from '_' is not.
  formatter->add_flag<LevelName>('*').add_flag<LevelPadding>('_').set_pattern(
      "[%Y-%m-%dT%H:%M:%SZ %^%*%$%_ %n] %v");
  console->set_formatter(std::move(formatter));
  return console;
}

// The process's loggers. Every logger writes to one fan-out sink, so replacing the console or
// adding a capture reaches loggers that already exist.
struct Loggers {
  std::mutex mutex;
  Filter filter;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> console;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> by_target;
};

Loggers& loggers() {
  static Loggers instance;
  return instance;
}

// Callers hold the mutex.
std::shared_ptr<spdlog::logger> find_or_create(Loggers& all, std::string_view target) {
  // A logger asked for before init_logging still gets an automatic-colour console, so early
  // records are written.
  if (!all.console) {
    all.console = make_console(ColorStyle::automatic);
    all.fan_out->add_sink(all.console);
  }
  if (auto found = all.by_target.find(target); found != all.by_target.end()) return found->second;
  auto created = std::make_shared<spdlog::logger>(std::string(target), all.fan_out);
  // The level is set once here; afterwards only init_logging changes it.
  created->set_level(all.filter.level_for(target));
  all.by_target.emplace(std::string(target), created);
  return created;
}

std::optional<std::string_view> environment(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read once at start
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

halvane::Result<ColorStyle, std::string> parse_color_style(std::string_view text) {
  if (text == "auto") return ColorStyle::automatic;
  if (text == "always") return ColorStyle::always;
  if (text == "never") return ColorStyle::never;
  std::string error = "\"";
  error.append(text);
  error += "\" is not auto, always or never";
  return halvane::fail(std::move(error));
}

void init_logging() {
  init_logging(environment(kFilterVariable), environment(kStyleVariable));
}

void init_logging(std::optional<std::string_view> filter_text,
                  std::optional<std::string_view> style_text) {
  std::vector<std::string> warnings;

  Filter filter;
  if (filter_text) {
    auto parsed = parse_filter(*filter_text);
    if (parsed) {
      filter = std::move(*parsed);
    } else {
      warnings.push_back(std::string(kFilterVariable) + " \"" + std::string(*filter_text) +
                         "\" is not a valid filter (" + parsed.error() + "); using \"info\"");
    }
  }

  ColorStyle style = ColorStyle::automatic;
  if (style_text) {
    auto parsed = parse_color_style(*style_text);
    if (parsed) {
      style = *parsed;
    } else {
      warnings.push_back(std::string(kStyleVariable) + " " + parsed.error() + "; using \"auto\"");
    }
  }

  std::shared_ptr<spdlog::logger> main_logger;
  {
    Loggers& all = loggers();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.filter = std::move(filter);
    // The old console leaves the fan-out before the new one joins, so no record is written twice;
    // loggers hold the fan-out, not the console, so they all reach the new one.
    if (all.console) all.fan_out->remove_sink(all.console);
    all.console = make_console(style);
    all.fan_out->add_sink(all.console);
    for (auto& [target, existing] : all.by_target)
      existing->set_level(all.filter.level_for(target));
    // Goes through find_or_create because the lock is already held; logger() would take the same
    // mutex again.
    main_logger = find_or_create(all, "halvane_app");
  }
  // Records that bypass the module loggers (spdlog::info and the like) go the same way.
  spdlog::set_default_logger(main_logger);

  // The variables' values are the user's: they may not break the record's line or swell it.
  for (const auto& warning : warnings) {
    // Written only after the lock is released, since logger() takes the registry's mutex.
    logger(kOwnTarget)->warn(halvane::text::loggable(warning));
  }
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  Loggers& all = loggers();
  std::lock_guard<std::mutex> lock(all.mutex);
  return find_or_create(all, target);
}

bool enabled(std::string_view target, Level level) {
  return logger(target)->should_log(level);
}

void log_start_record() {
  const auto main_logger = logger("halvane_app");
  if (main_logger->should_log(Level::info)) main_logger->info("Halvane Desktop starting...");
}

RecordCapture::RecordCapture() : sink_(std::make_shared<CaptureSink>()) {
  // Joins the fan-out itself, so records of loggers made before and after it both arrive; only
  // records a logger's level lets through reach it.
  loggers().fan_out->add_sink(sink_);
}

RecordCapture::~RecordCapture() {
  loggers().fan_out->remove_sink(sink_);
}

std::vector<Record> RecordCapture::records() const {
  return sink_->records();
}

}  // namespace halvane_app::logging
