import { get } from 'svelte/store';
import { locale } from '../../i18n';
import { legalLocaleOf, normaliseAcceptedTerms, revisionPasses } from '../../rules/legal';
import { normaliseThemeMode } from '../../rules/settings';
import { FIT_VIEW, IDENTITY_TRANSFORM } from '../../rules/view_model';
import { carriedAppState, startPictureAhead } from '../../services/start_answers';
import { applyThemeAttribute } from '../../theme/theme';
import { paintStage } from '../../components/stage_paint';

// The picture named at start, painted where Browse's stage shows it before the workspace is
// built: building it holds the page for longer than the picture takes to decode. Browse's own
// first picture takes its place, drawn the same way, so nothing moves.

// A picture that takes longer than this to decode is left to Browse, after the workspace.
const PICTURE_WAIT_MS = 300;
let stage: HTMLCanvasElement | null = null;

const delay = (ms: number) => new Promise<null>((resolve) => setTimeout(() => resolve(null), ms));

// Once the next frame is on screen: its picture is sent to the window after the frame's own
// callbacks, so the one after it has begun by then. Bounded, as a page not on screen paints none.
const painted = () =>
  Promise.race([
    new Promise<null>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => resolve(null), 0)))),
    delay(100),
  ]);

// Paints the start picture when the start shows it in Browse at once (terms accepted) and it
// decodes in time; resolves once it is on screen, or at once when it is not painted.
export async function paintStartStage(): Promise<void> {
  const picture = startPictureAhead();
  const state = carriedAppState();
  if (!picture || !state) return;
  const terms = normaliseAcceptedTerms(state, legalLocaleOf(get(locale)));
  if (!revisionPasses(terms?.accepted_legal_revision)) return;
  const img = await Promise.race([picture.catch(() => null), delay(PICTURE_WAIT_MS)]);
  if (!img || startPictureAhead() !== picture) return;
  const canvas = document.createElement('canvas');
  canvas.className = 'start-stage';
  canvas.setAttribute('aria-hidden', 'true');
  document.body.append(canvas);
  stage = canvas;
  // Its style keeps it out of a window too narrow to know where the stage will be.
  if (canvas.clientWidth === 0) {
    removeStartStage();
    return;
  }
  // The stored theme's colours, which the settings would apply only once the shell starts.
  applyThemeAttribute(normaliseThemeMode(state.theme_mode));
  paintStage(canvas, img, IDENTITY_TRANSFORM, FIT_VIEW);
  await painted();
}

export function removeStartStage(): void {
  stage?.remove();
  stage = null;
}
