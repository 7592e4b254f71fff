// The session the board hands the multi-image full-screen viewer, read defensively: the
// viewer shows at most nine items, and anything that is not a list of items shows none.
import { BOARD_LIMIT } from './board_grid';

export interface MultiItem {
  id: string;
  path: string;
  filename: string;
  content_signature: string;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export function multiItemsOf(session: unknown): MultiItem[] {
  const items = session && typeof session === 'object' ? (session as { items?: unknown }).items : undefined;
  if (!Array.isArray(items)) return [];
  const out: MultiItem[] = [];
  for (const raw of items) {
    if (out.length === BOARD_LIMIT) break;
    if (!raw || typeof raw !== 'object') continue;
    const item = raw as Record<string, unknown>;
    const path = text(item.path);
    if (!path) continue;
    out.push({
      id: text(item.id) || `${out.length}:${path}`,
      path,
      filename: text(item.filename) || path,
      content_signature: text(item.content_signature),
    });
  }
  return out;
}

// Stored text that cannot be read counts as no session.
export function multiItemsFromText(stored: string | null): MultiItem[] {
  if (!stored) return [];
  try {
    return multiItemsOf(JSON.parse(stored));
  } catch {
    return [];
  }
}
