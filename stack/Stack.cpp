#include "stack/Stack.h"

#include "stack/CatalogueImport.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QtGlobal>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "core/DataFiles.h"
#include "core/DiagnosticLog.h"
#include "core/Paths.h"
#include "core/PrivateFolder.h"
#include "core/Text.h"
#include "core/Version.h"
#include "esc/SettingsModel.h"
#include "firmware/Catalogue.h"
#include "firmware/UpgradePolicy.h"

namespace vestrel {
namespace {

std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

}  // namespace

Stack::Stack(HidController& hidCtl, Clock& clock, Screen& screen, const LanguageTexts& texts,
             std::string dataFolder, std::function<void()> startPolling)
    : Stack(hidCtl, clock, screen, texts, std::vector<std::string>{std::move(dataFolder)},
            std::move(startPolling)) {}

Stack::Stack(HidController& hidCtl, Clock& clock, Screen& screen, const LanguageTexts& texts,
             std::vector<std::string> dataFolders, std::function<void()> startPolling)
    : hidCtl_(hidCtl),
      screen_(screen),
      texts_(texts),
      dataFolders_(std::move(dataFolders)),
      dataFolder_(CatalogueFolder(dataFolders_)),
      clock_(clock),
      stateFolder_(UserStateFolder()) {
  adaptors_ = std::make_unique<AdaptorManager>(hidCtl, clock, state_, std::move(startPolling));
  link_ = std::make_unique<CommandLink>(*adaptors_, clock, state_, screen);
  esc_ = std::make_unique<EscSession>(
      *link_, clock, state_, screen, texts,
      EscSession::CatalogueHooks{
          [this] { CheckDatabase(); },
          [this] { upgrade_->Identified(LoadSoftwareList(state_, screen_)); }});
  upgrade_ = MakeUpgrade();
  SetStateFolder(stateFolder_);
}

std::unique_ptr<FirmwareUpgrade> Stack::MakeUpgrade() {
  auto upgrade = std::make_unique<FirmwareUpgrade>(*link_, clock_, state_, screen_, texts_);
  upgrade->SetSettingsAccess({[this] {
                                // The first read of an upgrade comes before it programs
                                // anything: the settings it reads are kept.
                                std::optional<SettingValues> values = ReadSettingValues();
                                if (values && !upgradeSettingsKept_) {
                                  upgradeSettingsKept_ = true;
                                  const std::string failed =
                                      esc_->KeepSettingsBackup("upgrade", *values);
                                  if (!failed.empty()) screen_.ShowInfoWindow(failed);
                                }
                                return values;
                              },
                              [this](const SettingValues& values) {
                                for (size_t i = 0; i < kSettings.size(); ++i)
                                  screen_.SetListIndex(kSettings[i].list, values[i]);
                                if (!esc_->WriteSettings().empty()) return false;
                                const std::optional<SettingValues> back = ReadSettingValues();
                                return back && *back == values;
                              },
                              [this](int setting, int value) {
                                const SettingList list =
                                    kSettings[static_cast<size_t>(setting)].list;
                                if (value < 0 || value >= screen_.ListCount(list))
                                  return std::to_string(value);
                                std::string text = screen_.ListItem(list, value);
                                if (const size_t mark = text.find("(*)"); mark != std::string::npos)
                                  text.erase(mark);
                                return TrimControl(text);
                              }});
  upgrade->SetIdentityCheck([this] { return esc_->CheckSameEsc(); });
  upgrade->SetSleepGuard(sleepGuard_.get());
  return upgrade;
}

void Stack::SetSleepGuard(std::unique_ptr<SleepGuard> guard) {
  sleepGuard_ = std::move(guard);
  upgrade_->SetSleepGuard(sleepGuard_.get());
}

// The layers go top down: nothing may use the link or the adaptor after it is gone.
Stack::~Stack() {
  if (frontEndLog_ != nullptr) {
    // No device change may touch the adaptor list while the front end goes; the bound device
    // stops first.
    adaptors_->WindowDestroyed();
    frontEndLog_->SetHeaderSource({});
  }
  upgrade_.reset();
  esc_.reset();
  link_.reset();
  adaptors_.reset();
  ownedHid_.reset();
  if (frontEndLog_ != nullptr && ActiveDiagnosticLog() == frontEndLog_)
    SetActiveDiagnosticLog(nullptr);
}

void Stack::StartUp() {
  state_.MessageKey.clear();
  state_.FrameHead = kFrameHead;
  state_.FrameTail = kFrameTail;
  state_.DeviceAnswering = false;
  state_.Connected = false;
  state_.Polling = false;
  state_.DbVersion.clear();
  state_.FamilyTitle = kStartupFamily;
  state_.ControllerName.clear();
  state_.DriverVersion.clear();
  CheckDatabase();
}

void Stack::PollTick() {
  // Between commands: the next upgrade keeps the settings it first reads.
  if (!state_.DeviceAnswering) upgradeSettingsKept_ = false;
  // An adaptor another program holds is taken as soon as that program lets it go.
  if (adaptors_->AdaptorHeld() && !state_.Connected) {
    adaptors_->SelectAdaptor();
    if (adaptors_->AdaptorHeld()) return;
  }
  // Without an adaptor a tick still polls while the screen shows an ESC: the hello cannot be
  // written, so that poll returns the screen to the state without an ESC.
  if (!adaptors_->AdaptorPresent() && !state_.Connected && !ControllerLampLit(screen_)) return;
  if (state_.DeviceAnswering) return;
  if (state_.Polling) return;
  esc_->PollConnection();
}

std::optional<SettingValues> Stack::ReadSettingValues() {
  if (!esc_->ReadSettingsBack("upgrade").empty()) return std::nullopt;
  const SettingsLayout& layout = LayoutForFamily(state_.FamilyTitle);
  SettingValues values{};
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = state_.SettingsBuffer[layout.settingsOffset + i];
  return values;
}

void Stack::SetStateFolder(const std::string& folder) {
  stateFolder_ = folder;
  // Records in a folder someone else controls could make the tool program what nobody asked for:
  // such a folder is not used at all, and the upgrade says why before its first block.
  const FolderCheck check =
      folder.empty() ? FolderCheck{false, {}} : CheckPrivateFolder(folder, texts_);
  stateProblem_ = check.problem;
  if (!check.usable && !stateProblem_.empty()) NoteEvent(stateProblem_);
  esc_->SetBackupFolder(stateFolder_);
  upgrade_->SetRecordStore(
      UpgradeRecordStore(check.usable ? stateFolder_ : std::string(), stateProblem_));
}

void Stack::CheckDatabase() {
  // The catalogue is looked up anew at each identification (and with it the rules beside it): an
  // ESC is always judged by the catalogue and rules in force when it was identified.
  dataFolder_ = CatalogueFolder(dataFolders_);
  const std::string why = vestrel::CheckDatabase(state_, screen_, texts_, dataFolder_);
  catalogueProblem_ =
      why.empty() ? std::string() : CatalogueUnusableText(texts_, CataloguePath(), why);
  if (!catalogueProblem_.empty()) NoteEvent(catalogueProblem_);
}

void Stack::ReloadDataFiles() {
  state_.DbPath.clear();
  state_.DbVersion.clear();
  if (state_.Connected) {
    // The identified ESC is identified afresh by the next poll, through every step of a
    // connection: nothing is enabled before its settings have been read again.
    esc_->ForgetEsc();
    CheckDatabase();
    return;
  }
  const std::string family = state_.FamilyTitle;
  state_.FamilyTitle = kStartupFamily;
  CheckDatabase();
  state_.FamilyTitle = family;
}

std::string Stack::CataloguePath() const {
  return dataFolder_ + kCatalogueFileName;
}

std::string Stack::RulesPath() const {
  return RulesPathFor(CataloguePath());
}

bool Stack::RulesPresent() const {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(FsPath(RulesPath()), error));
}

Situation Stack::CurrentSituation() const {
  SituationFacts facts;
  facts.adaptorPresent = adaptors_->AdaptorPresent();
  facts.adaptorWithoutAccess = adaptors_->BoundWithoutAccess();
  facts.escIdentified = state_.Connected;
  facts.settingsReplyShort = esc_->LastShortSettingsReply().needed != 0;
  facts.catalogueFound = !FindDataFile({dataFolder_}, kCatalogueFileName).empty();
  facts.catalogueUnusable = !catalogueProblem_.empty();
  facts.escListed = screen_.SoftwareCount() > 0;
  return DecideSituation(facts);
}

std::string Stack::SituationProblem() const {
  switch (CurrentSituation()) {
    case Situation::SettingsUnreadable: {
      const EscSession::ShortSettingsReply& reply = esc_->LastShortSettingsReply();
      return SettingsReplyText(texts_, state_, reply.received, reply.needed);
    }
    case Situation::CatalogueUnusable:
      return catalogueProblem_;
    default:
      return {};
  }
}

std::string Stack::SituationNotice() const {
  const Situation situation = CurrentSituation();
  if (situation == Situation::Ready || situation == Situation::NotListed) {
    // What the catalogue cannot do for this ESC is said first; an unfinished upgrade after it.
    std::string unfinished = upgrade_->UnfinishedUpgradeText();
    if (!unfinished.empty()) {
      if (situation == Situation::Ready)
        unfinished += " " + texts_.Lookup("unfinished_how",
                                          "Choose the version marked \"finishes the upgrade cut "
                                          "short\" and press Upgrade to program it again.");
      const std::string notice = SituationText(situation, texts_, state_, UserDataFolder());
      return notice.empty() ? unfinished : notice + "\n" + unfinished;
    }
  }
  return SituationText(situation, texts_, state_, UserDataFolder(), SituationProblem());
}

std::vector<std::pair<std::string, std::string>> Stack::LogHeader() {
  std::vector<std::pair<std::string, std::string>> lines;
  std::string tool = std::string("vestrel ") + ToolVersion();
  if (QCoreApplication::instance() != nullptr)
    tool += " (" + QCoreApplication::applicationName().toStdString() + ")";
  lines.emplace_back("tool", tool);
  lines.emplace_back("Qt", std::string(qVersion()) + " (built with " QT_VERSION_STR ")");
  const std::string hid = hidCtl_.LibraryVersion();
  lines.emplace_back("HID library", hid.empty() ? std::string("none") : hid);
  lines.emplace_back("system", QSysInfo::prettyProductName().toStdString() + ", " +
                                   QSysInfo::kernelType().toStdString() + " " +
                                   QSysInfo::kernelVersion().toStdString() + ", " +
                                   QSysInfo::currentCpuArchitecture().toStdString());
  const std::string catalogue = FindDataFile({dataFolder_}, kCatalogueFileName);
  lines.emplace_back("catalogue", catalogue.empty()
                                      ? "none found (looked for in " + dataFolder_ + ")"
                                      : catalogue + ", version " +
                                            (state_.DbVersion.empty() ? std::string("unknown")
                                                                      : state_.DbVersion));
  const std::string rules =
      RulesPathFor(catalogue.empty() ? dataFolder_ + kCatalogueFileName : catalogue);
  lines.emplace_back("upgrade rules", FindDataFile({dataFolder_}, kVersionControlFileName).empty()
                                          ? "none (" + rules + " is not there)"
                                          : rules);
  lines.emplace_back("language", texts_.LangSection);
  // A command that failed because the adaptor went still names the adaptor it used.
  const AdaptorManager::BoundAdaptor& adaptor = adaptors_->LastBound();
  if (adaptor.known)
    lines.emplace_back("adaptor", "vendor " + Hex4(adaptor.vendorId) + ", product " +
                                      Hex4(adaptor.productId) + ", \"" + adaptor.productName +
                                      "\", path " +
                                      (adaptor.path.empty() ? std::string("none") : adaptor.path) +
                                      (adaptors_->CurrentDevice() ? "" : " (no longer connected)"));
  else
    lines.emplace_back("adaptor", "none bound");
  // The identity stays while a command runs (an upgrade clears Connected until the ESC answers
  // again); it is emptied only when the ESC has gone.
  if (!state_.ControllerName.empty())
    lastEsc_ = "controller " + TrimControl(state_.ControllerName) + ", family " +
               TrimControl(state_.FamilyTitle) + ", version " + TrimControl(state_.DriverVersion);
  lines.emplace_back("ESC", lastEsc_.empty() ? std::string("not identified yet") : lastEsc_);
  return lines;
}

}  // namespace vestrel
