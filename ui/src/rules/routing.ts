export type View = 'fullscreen' | 'multi-fullscreen' | 'pin' | 'pin-controls' | 'main';

export function routeView(view: string | null, label: string): View {
  if (view === 'fullscreen') return 'fullscreen';
  if (view === 'multi-fullscreen') return 'multi-fullscreen';
  if (view === 'pin' || (label.startsWith('pin-') && !label.startsWith('pin-controls-'))) return 'pin';
  if (view === 'pin-controls' || label.startsWith('pin-controls-')) return 'pin-controls';
  return 'main';
}
