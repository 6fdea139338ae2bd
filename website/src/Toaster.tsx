import { Alert, AlertTitle, Snackbar } from '@mui/material';
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';

export type ToastIntent = 'info' | 'success' | 'warning' | 'error';

export interface Toast {
  title: string;
  body?: string;
  intent: ToastIntent;
}

type ShowToast = (toast: Toast) => void;

const Ctx = createContext<ShowToast | null>(null);

const SHOWN_MS = 5000;

// One toaster for every page: a new toast takes the place of the one shown
// (four quick clicks give one toast, not twenty seconds of them), and each
// goes away on its own.
export function ToasterProvider({ children }: { children: ReactNode }) {
  const [queue, setQueue] = useState<Array<Toast & { id: number }>>([]);
  const nextId = useRef(1);
  const show = useCallback<ShowToast>((toast) => {
    const id = nextId.current++;
    setQueue([{ ...toast, id }]);
  }, []);
  const current = queue[0];
  const dismiss = () => setQueue((q) => q.slice(1));
  const value = useMemo(() => show, [show]);
  return (
    <Ctx.Provider value={value}>
      {children}
      <Snackbar
        key={current?.id}
        open={current !== undefined}
        autoHideDuration={SHOWN_MS}
        onClose={(_, reason) => reason !== 'clickaway' && dismiss()}
        anchorOrigin={{ vertical: 'bottom', horizontal: 'right' }}
      >
        {current ? (
          <Alert severity={current.intent} variant="filled" onClose={dismiss} sx={{ minWidth: 280 }}>
            <AlertTitle>{current.title}</AlertTitle>
            {current.body}
          </Alert>
        ) : undefined}
      </Snackbar>
    </Ctx.Provider>
  );
}

export function useToaster(): ShowToast {
  const v = useContext(Ctx);
  if (!v) throw new Error('useToaster outside ToasterProvider');
  return v;
}
