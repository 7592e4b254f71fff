import { describe, expect, it } from 'vitest';
import { paneFitScale } from './compare_view';
import { pinFit } from './pinModel';
import { fitScale, placePicture, tileFitScale, type FitRule } from './view_model';

// Every surface that shows a picture places it through one rule, each with its own fit.
const surfaces: Array<[string, FitRule]> = [
  ['the stage', fitScale],
  ['a board tile', tileFitScale],
  ['a compare pane', paneFitScale],
  ['a pin at fit', pinFit('fit', 1, null)],
  ['a pin at actual size', pinFit('actual', 1, null)],
  ['a pin zoomed by hand', pinFit('manual', 2.3, null)],
];

// Odd, even and fractional areas, an odd picture, the display scales GTK and a zoomed page give.
const areas = [{ width: 1281, height: 721 }, { width: 1280, height: 720 }, { width: 640.5, height: 359 }];
const picture = { width: 601, height: 400 };
const ratios = [1, 1.5, 2];

describe('placing a picture on a surface', () => {
  it.each(surfaces)('%s shows it at one picture pixel per CSS pixel when zoomed to actual size', (_name, fit) => {
    for (const area of areas) {
      for (const ratio of ratios) {
        const zoom = 1 / fit(area, picture);
        const { scale, rect } = placePicture(area, picture, fit, { zoom, panX: 0, panY: 0 }, ratio);
        expect(scale, `${area.width} at ${ratio}`).toBe(1);
        expect([rect.width, rect.height]).toEqual([601, 400]);
      }
    }
  });

  it.each(surfaces)('%s puts it centred and panned on whole device pixels at every zoom', (_name, fit) => {
    for (const area of areas) {
      for (const ratio of ratios) {
        for (const view of [{ zoom: 1, panX: 0, panY: 0 }, { zoom: 1.37, panX: 10.3, panY: -7.6 }, { zoom: 0.2, panX: 0, panY: 0 }]) {
          const where = `${area.width} x ${area.height} at ${ratio}, zoom ${view.zoom}`;
          const { fit: fitted, scale, rect } = placePicture(area, picture, fit, view, ratio);
          expect(fitted, where).toBe(fit(area, picture));
          expect(scale, where).toBeCloseTo(fitted * view.zoom, 12);
          expect(Number.isInteger(Math.round(rect.x * ratio * 1e6) / 1e6), where).toBe(true);
          expect(Number.isInteger(Math.round(rect.y * ratio * 1e6) / 1e6), where).toBe(true);
          const centre = { x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 };
          expect(Math.abs(centre.x - (area.width / 2 + view.panX)), where).toBeLessThanOrEqual(0.5 / ratio + 1e-9);
          expect(Math.abs(centre.y - (area.height / 2 + view.panY)), where).toBeLessThanOrEqual(0.5 / ratio + 1e-9);
        }
      }
    }
  });
});
