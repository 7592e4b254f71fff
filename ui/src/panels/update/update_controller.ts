import { get, writable, type Writable } from 'svelte/store';
import { errorText } from '../../platform/base';
import type { Locale } from '../../i18n';
import { buildAcceptedTerms, legalLocaleOf, type AcceptedTerms } from '../../rules/legal';
import {
  agreementRequired,
  asUpdate,
  downloadTarget,
  fallbackChannel,
  isExternalDistribution,
  updateLocaleOf,
  type ChannelRecord,
  type InstallPhase,
  type UpdateInfo,
  type UpdateState,
} from '../../rules/update';
import type { Clock } from '../../services/tooltip';

export interface UpdateCommands {
  checkForUpdate(locale: string): Promise<unknown>;
  installUpdate(): Promise<unknown>;
}

// What the update flow needs of the main shell.
export interface UpdateShell {
  readonly settingsOpen: Writable<boolean>;
  readonly consentChecked: Writable<boolean>;
  readonly nudge: Writable<boolean>;
  acceptedTerms(): AcceptedTerms | null;
  recordConsent(record: AcceptedTerms): void;
  channelInfo(): ChannelRecord | null;
}

export interface UpdateDeps {
  commands: UpdateCommands;
  shell: UpdateShell;
  clock: Clock;
  now: () => Date;
  locale: () => Locale;
  openLink: (url: string) => Promise<void>;
}

export const UPDATE_CONTEXT = Symbol('updates');

const NUDGE_MS = 1400;

// The main window's update flow: checks, announcements, the dialog and the install.
export class UpdateController {
  readonly state = writable<UpdateState>('idle');
  readonly update = writable<UpdateInfo | null>(null);
  readonly errorMessage = writable('');
  readonly phase = writable<InstallPhase>('idle');
  readonly dialogOpen = writable(false);
  readonly toastShown = writable(false);
  // A forced update whose install failed may be put off for this run: Linux never installs one.
  readonly forcedReleased = writable(false);

  private dismissedVersion: string | null = null;
  // One check at a time; a manual press during a silent check takes that check over.
  private running: { manual: boolean } | null = null;
  private nudgeTimer: unknown = null;

  constructor(private readonly deps: UpdateDeps) {}

  channel(): ChannelRecord {
    return this.deps.shell.channelInfo() ?? fallbackChannel();
  }

  forced(update: UpdateInfo | null = get(this.update)): boolean {
    return update?.force_update === true && !get(this.forcedReleased);
  }

  agreementRequired(update: UpdateInfo | null = get(this.update)): boolean {
    return agreementRequired(update, this.deps.shell.acceptedTerms());
  }

  allowedToProceed(): boolean {
    return !this.agreementRequired() || get(this.deps.shell.consentChecked);
  }

  external(update: UpdateInfo): boolean {
    return isExternalDistribution(update, this.channel());
  }

  silentCheck(): void {
    void this.check(false);
  }

  manualCheck(): void {
    void this.check(true);
  }

  private prepareManual(): void {
    this.state.set('checking');
    this.errorMessage.set('');
    this.update.set(null);
    this.toastShown.set(false);
  }

  async check(manual: boolean): Promise<void> {
    if (this.running) {
      if (manual && !this.running.manual) {
        this.running.manual = true;
        this.prepareManual();
      }
      return;
    }
    const current = get(this.state);
    if (current === 'checking' || current === 'installing') return;
    const run = { manual };
    this.running = run;
    if (manual) this.prepareManual();
    let answer: unknown;
    try {
      answer = await this.deps.commands.checkForUpdate(updateLocaleOf(this.deps.locale()));
    } catch (error) {
      // Only a check the user asked for (or took over) reports its failure; a silent one that
      // fails leaves the status line as it was.
      this.running = null;
      if (!run.manual) return;
      this.errorMessage.set(errorText(error));
      this.state.set('error');
      return;
    }
    this.running = null;
    const update = asUpdate(answer);
    this.update.set(update);
    this.deps.shell.consentChecked.set(false);
    this.clearNudge();
    this.forcedReleased.set(false);
    this.state.set(update ? 'available' : 'none');
    if (!update) return;
    if (run.manual || this.forced(update)) {
      this.dialogOpen.set(true);
      this.toastShown.set(false);
    } else if (update.version !== this.dismissedVersion) {
      this.toastShown.set(true);
    }
  }

  // View, the header notice and View Details.
  openDialog(): void {
    if (!get(this.update)) return;
    this.dialogOpen.set(true);
    this.toastShown.set(false);
    this.deps.shell.settingsOpen.set(false);
  }

  closeDialog(): void {
    if (get(this.state) === 'installing' || this.forced()) return;
    this.dialogOpen.set(false);
  }

  toastLater(): void {
    const update = get(this.update);
    if (!update || this.forced(update)) return;
    this.dismissedVersion = update.version ?? null;
    this.toastShown.set(false);
  }

  async openReleasePage(): Promise<void> {
    const url = get(this.update)?.release_url;
    if (typeof url === 'string' && url !== '' && get(this.state) !== 'installing') await this.deps.openLink(url);
  }

  private clearNudge(): void {
    if (this.nudgeTimer !== null) this.deps.clock.clearTimeout(this.nudgeTimer);
    this.nudgeTimer = null;
    this.deps.shell.nudge.set(false);
  }

  async primary(): Promise<void> {
    const update = get(this.update);
    if (!update || get(this.state) === 'installing') return;
    if (!this.allowedToProceed()) {
      this.clearNudge();
      this.deps.shell.nudge.set(true);
      this.nudgeTimer = this.deps.clock.setTimeout(() => {
        this.nudgeTimer = null;
        this.deps.shell.nudge.set(false);
      }, NUDGE_MS);
      return;
    }
    if (this.agreementRequired(update)) {
      const legalLocale = legalLocaleOf(this.deps.locale());
      this.deps.shell.recordConsent(buildAcceptedTerms(update, this.channel(), legalLocale, this.deps.now()));
    }
    const target = downloadTarget(update);
    if (this.external(update) && target !== '') {
      await this.deps.openLink(target);
      this.dialogOpen.set(false);
      return;
    }
    this.state.set('installing');
    this.phase.set('downloading');
    this.errorMessage.set('');
    this.dialogOpen.set(true);
    try {
      await this.deps.commands.installUpdate();
      this.phase.set('restarting');
    } catch (error) {
      this.phase.set('idle');
      this.errorMessage.set(errorText(error));
      this.state.set('error');
      this.forcedReleased.set(true);
    }
  }

  destroy(): void {
    this.clearNudge();
  }
}
